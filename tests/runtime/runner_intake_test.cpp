// The runner's intake journal across restarts: a sender's retry with the same delivery
// id after the service was stopped or killed is written once.
#include <signal.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime_test_util.hpp"
#include "service_plan_util.hpp"
#include "support/free_port.hpp"

namespace kx {
namespace runner_intake_test {

namespace fs = std::filesystem;
using runtime_test::Child;
using runtime_test::ChildResult;
using runtime_test::printed;
using runtime_test::read_file;
using runtime_test::write_file;
using RunnerIntake = runtime_test::RunnerHome;

struct Delivery {
  std::string order;
  std::string id;  // X-Webhook-Delivery
};

// The order numbers of a JSON Lines file, in file order.
std::string orders_in(const fs::path& file) {
  std::string out;
  for (const Json& line : runtime_test::json_lines(read_file(file)))
    out += (out.empty() ? "" : " ") + line.value("order_no", std::string("?"));
  return out;
}

Json receiver_to_file(std::uint16_t port, const fs::path& target) {
  return runtime_test::one_lane(
      "intake", runtime_test::plan_node("in", "webhook_receiver", {{"port", port}, {"path", "/orders"}, {"pollIntervalMs", 20}}),
      runtime_test::plan_node("out", "sink_file", {{"path", target.string()}, {"format", "jsonl"}, {"mode", "append"}}));
}

// One run: waits until it listens, posts `deliveries` (each must be answered 200),
// then ends it with `ending`.
ChildResult serve(RunnerIntake& t, std::uint16_t port, const std::vector<Delivery>& deliveries, int ending) {
  Child child({"a.kvart"}, t.env, t.home.path);
  EXPECT_TRUE(child.read_until([](const ChildResult& r) { return printed(r, "Webhook Receiver: listening on"); }));
  httplib::Client client("127.0.0.1", port);
  for (const Delivery& d : deliveries) {
    auto answer = client.Post("/orders", httplib::Headers{{"X-Webhook-Delivery", d.id}},
                              R"({"order_no":")" + d.order + "\"}", "application/json");
    EXPECT_TRUE(answer && answer->status == 200) << d.order;
  }
  child.signal(ending);
  return child.wait();
}

// A sender whose answer was cut off sends again with the same delivery id: after a
// stop that wrote the request, and after a kill that left it in the journal, the next
// run takes the retry as a duplicate.
TEST_F(RunnerIntake, ARetryWithTheSameDeliveryIdAfterARestartIsWrittenOnce) {
  for (int ending : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(ending));
    const fs::path target = home.path / ("orders-" + std::to_string(ending) + ".jsonl");
    write_file(target, "");
    const std::uint16_t port = test::unused_loopback_port();
    write_artifact(receiver_to_file(port, target));
    const ChildResult first = serve(*this, port, {{"A1", "d-1"}, {"A2", "d-2"}}, ending);
    EXPECT_EQ(first.exit_code, ending == SIGKILL ? 128 + SIGKILL : 0) << first.err.substr(0, 3000);
    const ChildResult second = serve(*this, port, {{"A1", "d-1"}, {"A3", "d-3"}, {"A3", "d-3"}}, SIGTERM);
    EXPECT_EQ(second.exit_code, 0) << second.err.substr(0, 3000);
    EXPECT_EQ(orders_in(target), "A1 A2 A3");
  }
}

}  // namespace runner_intake_test
}  // namespace kx
