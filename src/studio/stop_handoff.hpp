// Before the studio ends on a stop request (Ctrl-C, SIGTERM, SIGHUP), every open page is
// asked to keep its unsaved work: `ask` sends the event "kx:studio-stopping"
// {stopId, recoveryFolder} to every event stream and waits until as many answers came as
// streams were open (or are still open: a page that closed is not waited for), or until
// `bound` passed (a page that never answers holds the exit no longer). A page answers through the shell service "stopping_answer" with
// {stopId, project: its file or null, kept: where it kept its changes or null when it had
// none, error: why it could not keep them}; answers to an earlier stop are ignored.
// Thread-safe: answers arrive on the bridge's threads while `ask` waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/json/json.hpp"
#include "studio/event_hub.hpp"

namespace kx {

inline constexpr const char* kStudioStoppingEvent = "kx:studio-stopping";

struct PageAnswer {
  std::optional<std::string> project;  // the page's project file; none for an untitled project
  std::optional<std::string> kept;     // where its unsaved changes are; none: it had none
  std::string error;                   // why it could not keep them
};

struct HandoffResult {
  std::size_t asked = 0;   // pages the event went to
  std::size_t closed = 0;  // pages that closed their stream without answering
  std::vector<PageAnswer> answers;
};

class StopHandoff {
 public:
  HandoffResult ask(EventHub& hub, const std::string& recovery_folder, std::chrono::milliseconds bound);
  void answer(const Json& args);

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  std::uint64_t stop_id_ = 0;
  std::vector<PageAnswer> answers_;
};

// The terminal lines that say where each page's changes are, and which pages lost them.
std::vector<std::string> handoff_report(const HandoffResult& result, std::chrono::milliseconds bound);

}  // namespace kx
