// Helpers of the command tests: a temporary folder removed at the end, and an
// invocation through the dispatcher that waits for its one reply.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "commands/dispatcher.hpp"

#include "support/temp_folder.hpp"

namespace kx {

using test::TempFolder;

inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void put_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

inline CommandReply invoke_command(const std::string& name, Json args,
                                   std::shared_ptr<const AppHandle> app = std::make_shared<AppHandle>()) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto reply = promise->get_future();
  Invocation inv{name, InvokePayload{std::move(args), false}, std::move(app),
                 [promise](CommandReply r) { promise->set_value(std::move(r)); }};
  EXPECT_TRUE(handle_invoke(std::move(inv))) << name;
  if (reply.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << " did not answer";
    return command_error("no answer");
  }
  return reply.get();
}

}  // namespace kx
