// How each ending of a service that listens keeps what its source acknowledged, run
// with kestrel-runner on sealed artifacts against the test brokers: a first Ctrl-C,
// SIGTERM, a SIGKILL, or a sink that fails, each followed where it loses the run by a
// run of the mended plan. Whatever the ending, every message published is in the
// output exactly once when the runs are over, and none is left at the broker. A
// proxy in front of the broker tells when the service holds the messages: the MQTT
// client's PUBACKs, the ActiveMQ broker's MESSAGE frames; the stand-in for a Kafka REST
// proxy tells what it handed out and what the group committed.
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "connect/mqtt/mqtt_collect.hpp"
#include "connect/mqtt/mqtt_publish_message.hpp"
#include "connect/stomp/stomp_publish.hpp"
#include "connect/stomp/stomp_receive.hpp"
#include "runtime_test_util.hpp"
#include "service_plan_util.hpp"
#include "support/fault_proxy.hpp"
#include "support/kafka_rest_proxy.hpp"
#include "support/test_services.hpp"

namespace kx {
namespace runner_listening_endings_test {

namespace fs = std::filesystem;
using runtime_test::Child;
using runtime_test::ChildResult;
using runtime_test::plan_node;
using runtime_test::printed;
using testing_util::FaultProxy;

enum class Ending { Interrupt, Terminate, TerminateWhileFetching, Kill, KillBeforeTheAcksArrive, FailingSink };

const char* ending_name(Ending e) {
  switch (e) {
    case Ending::Interrupt: return "Interrupt";
    case Ending::Terminate: return "Terminate";
    case Ending::TerminateWhileFetching: return "TerminateWhileFetching";
    case Ending::Kill: return "Kill";
    case Ending::KillBeforeTheAcksArrive: return "KillBeforeTheAcksArrive";
    case Ending::FailingSink: return "FailingSink";
  }
  return "";
}

// Counts what a proxy saw go by and wakes whoever waits for a count.
class Tally {
public:
  void add(std::size_t n) {
    if (n == 0) return;
    {
      std::lock_guard lock(mutex_);
      count_ += n;
    }
    changed_.notify_all();
  }
  std::size_t now() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits (a minute at most, so that a fault fails instead of hanging) for `count`.
  bool reach(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return count_ >= count; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// A broker source as the table drives it: the node, how to publish to it, when the
// running service holds what was published, and what the broker still keeps.
struct Listening {
  virtual ~Listening() = default;
  virtual Json source() const = 0;
  virtual void publish(const std::string& payload) = 0;
  // The next run's acknowledgements never reach the broker (as when the runner is killed
  // with them still on their way).
  virtual void lose_acknowledgements(bool) {}
  // Called as a run starts: await_held counts from here.
  virtual void run_starts() = 0;
  // Waits until the runner `pid` listens, for a source that sees only what comes after.
  virtual bool await_listening(pid_t) { return true; }
  // Waits until the run started last holds `count` messages (resends included).
  virtual bool await_held(std::size_t count) = 0;
  // What the broker still keeps for the source, consumed.
  virtual std::vector<std::string> take_remaining() = 0;
  // Time passes after a run was killed: what the broker does by itself with the session
  // left behind.
  virtual void time_passes() {}
  // A run takes one batch and ends once it has written it (no stop needed).
  virtual bool ends_by_itself() const { return false; }
};

// Every payload holds it, so that a proxy can count the messages it sees go by.
constexpr std::string_view kMarker = "kx-order-";

std::string random_suffix() { return fmt::format("{:08x}", randombytes_random()); }

// MQTT at QoS 1, a persistent session of a fixed client id, through a proxy that
// counts the client's PUBACKs (and may drop them).
class MqttListening : public Listening {
public:
  explicit MqttListening(std::uint16_t broker_port)
      : broker_port_(broker_port), topic_("kx/endings/" + random_suffix()), client_id_("kx-endings-" + random_suffix()),
        proxy_("127.0.0.1", broker_port) {
    proxy_.rewrite([this] { return packet_filter(); });
    // The session first, so that the broker keeps what is published before the run.
    MqttSubscribeRequest session{connection(broker_port_), topic_, 1, 10000, 0, true};
    EXPECT_TRUE(mqtt_collect(session).has_value());
  }
  Json source() const override {
    return plan_node("in", "source_mqtt",
                     {{"topic", topic_}, {"maxQueue", 1000}, {"subscribeTimeout", kNoLimitMs}, {"payloadFormat", "text"}},
                     {{"resource",
                       {{"host", "127.0.0.1"}, {"port", proxy_.port()}, {"clientId", client_id_}, {"cleanSession", "false"},
                        {"qos", "1"}}},
                      {"resourceId", "broker"}});
  }
  void publish(const std::string& payload) override {
    MqttConnectionParams sender = connection(broker_port_);
    sender.client_id.clear();
    sender.clean_session = true;
    ASSERT_TRUE(mqtt_publish_message({sender, topic_, payload, 1, false}).has_value()) << payload;
  }
  void lose_acknowledgements(bool lose) override { lose_acks_ = lose; }
  bool await_held(std::size_t count) override { return acks_.reach(acks_at_start_ + count); }
  std::vector<std::string> take_remaining() override {
    // The broker resends at once what it was not acknowledged, and then what waits.
    MqttSubscribeRequest rest{connection(broker_port_), topic_, 1, 2000, 1000, true};
    auto taken = mqtt_collect(rest);
    EXPECT_TRUE(taken.has_value());
    std::vector<std::string> out;
    if (taken)
      for (const MqttReceived& m : taken->messages) out.push_back(m.payload);
    return out;
  }
  void run_starts() override { acks_at_start_ = acks_.now(); }

private:
  static constexpr std::uint64_t kNoLimitMs = 400ULL * 24 * 3600 * 1000;

  MqttConnectionParams connection(std::uint16_t port) const {
    MqttConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.client_id = client_id_;
    p.clean_session = false;
    return p;
  }
  // Splits what the client sends into MQTT packets, counting the PUBACKs.
  FaultProxy::Rewrite packet_filter() {
    return [this, pending = std::string()](std::string_view chunk) mutable {
      pending.append(chunk);
      std::string out;
      std::size_t at = 0;
      for (;;) {
        std::size_t length = 0, shift = 0, header = 1;
        bool whole = false;
        while (at + header < pending.size()) {
          const auto byte = static_cast<unsigned char>(pending[at + header++]);
          length |= static_cast<std::size_t>(byte & 0x7f) << shift;
          shift += 7;
          if ((byte & 0x80) == 0) {
            whole = true;
            break;
          }
        }
        if (!whole || at + header + length > pending.size()) break;
        const bool puback = (static_cast<unsigned char>(pending[at]) >> 4) == 4;
        if (puback) acks_.add(1);
        if (!puback || !lose_acks_) out.append(pending, at, header + length);
        at += header + length;
      }
      pending.erase(0, at);
      return out;
    };
  }

  std::uint16_t broker_port_;
  std::string topic_, client_id_;
  Tally acks_;
  std::size_t acks_at_start_ = 0;
  std::atomic<bool> lose_acks_{false};
  FaultProxy proxy_;  // last: its threads end before what its filter uses
};

// ActiveMQ in client acknowledgement mode, through a proxy that counts the messages
// the broker hands out.
class ActiveMqListening : public Listening {
public:
  ActiveMqListening(std::uint16_t broker_port, std::string user, std::string password)
      : queue_("kx.endings." + random_suffix()), proxy_("127.0.0.1", broker_port) {
    broker_ = {"127.0.0.1", broker_port, std::move(user), std::move(password), "", false};
    proxy_.rewrite({}, [this] { return marker_counter(); });
  }
  Json source() const override {
    return plan_node("in", "source_activemq",
                     {{"destination", queue_}, {"ackMode", "client"}, {"receiveTimeout", kNoLimitMs},
                      {"maxMessages", 1000}, {"payloadFormat", "text"}},
                     {{"resource",
                       {{"host", "127.0.0.1"}, {"port", proxy_.port()}, {"username", broker_.username},
                        {"password", broker_.password}}},
                      {"resourceId", "broker"}});
  }
  void publish(const std::string& payload) override {
    StompPublishRequest request;
    request.connection = broker_;
    request.destination = queue_;
    request.dest_type = "queue";
    request.payload = payload;
    request.persistent = true;
    ASSERT_TRUE(stomp_publish(request).has_value()) << payload;
  }
  bool await_held(std::size_t count) override { return sent_.reach(sent_at_start_ + count); }
  std::vector<std::string> take_remaining() override {
    StompSubscribeRequest request;
    request.connection = broker_;
    request.destination = queue_;
    request.dest_type = "queue";
    request.ack_mode = "auto";
    request.timeout_ms = 2000;
    request.max_messages = 1000;
    auto taken = stomp_receive(request);
    EXPECT_TRUE(taken.has_value());
    std::vector<std::string> out;
    if (taken)
      for (const StompMessage& m : taken->messages) out.push_back(m.payload);
    return out;
  }
  void run_starts() override { sent_at_start_ = sent_.now(); }

private:
  static constexpr std::uint64_t kNoLimitMs = 400ULL * 24 * 3600 * 1000;

  // Counts the payloads (each holds kMarker) the broker sends; a marker cut between
  // two chunks is found in the next.
  FaultProxy::Rewrite marker_counter() {
    return [this, tail = std::string()](std::string_view chunk) mutable {
      std::string seen = tail + std::string(chunk);
      std::size_t found = 0;
      for (std::size_t at = seen.find(kMarker); at != std::string::npos; at = seen.find(kMarker, at + 1)) ++found;
      sent_.add(found);
      const std::size_t keep = std::min(seen.size(), kMarker.size() - 1);
      tail = seen.substr(seen.size() - keep);
      return std::string(chunk);
    };
  }

  StompConnectionParams broker_;
  std::string queue_;
  Tally sent_;
  std::size_t sent_at_start_ = 0;
  FaultProxy proxy_;  // last: its threads end before what its filter uses
};

// A Dir Watcher listening continuously to a folder, with its processed files recorded
// in a state file: a file is consumed once it is recorded there.
class DirListening : public Listening {
public:
  explicit DirListening(const fs::path& home) : inbox_(home / "inbox"), staging_(home / "staging"), state_(home / "seen.json") {
    fs::create_directories(inbox_);
    fs::create_directories(staging_);
  }
  Json source() const override {
    return plan_node("in", "dir_watcher",
                     {{"mode", "watch"}, {"submode", "continuo"}, {"directory", inbox_.string()}, {"pattern", "*.txt"},
                      {"dedupMode", "path"}, {"dedupStore", "file"}, {"dedupFile", state_.string()}});
  }
  // The file comes whole: written beside, then renamed in.
  void publish(const std::string& payload) override {
    runtime_test::write_file(staging_ / (payload + ".txt"), payload + "\n");
    fs::rename(staging_ / (payload + ".txt"), inbox_ / (payload + ".txt"));
  }
  void run_starts() override { recorded_at_start_ = recorded().size(); }
  // The runner has an inotify watch on the inbox: its fdinfo names the folder's inode.
  bool await_listening(pid_t pid) override {
    const std::string inode = fmt::format(" ino:{:x} ", inode_of(inbox_));
    return poll_until([&] {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator(fmt::format("/proc/{}/fdinfo", pid), ec))
        if (runtime_test::read_file(fd.path()).find(inode) != std::string::npos) return true;
      return false;
    });
  }
  bool await_held(std::size_t count) override {
    // The state file is replaced in one step, so every read sees a whole one.
    return poll_until([&] { return recorded().size() >= recorded_at_start_ + count; });
  }
  std::vector<std::string> take_remaining() override {
    const std::string seen = runtime_test::read_file(state_);
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(inbox_))
      if (seen.find(entry.path().filename().string()) == std::string::npos) out.push_back(entry.path().stem().string());
    return out;
  }

private:
  static std::uintmax_t inode_of(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Looks every 10 ms, a minute at most.
  template <class Done>
  static bool poll_until(Done done) {
    for (int i = 0; i < 6000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> recorded() const {
    std::vector<std::string> keys;
    const Json json = Json::parse(runtime_test::read_file(state_), nullptr, false);
    if (json.is_array())
      for (const Json& key : json) keys.push_back(key.dump());
    return keys;
  }

  fs::path inbox_, staging_, state_;
  std::size_t recorded_at_start_ = 0;
};

// The Kafka source against the stand-in for a REST proxy: one batch per run, whose
// fetch gathers what is published while it waits and answers when the test lets its
// time-out pass. What the group did not commit is what the broker still keeps.
class KafkaListening : public Listening {
public:
  // `read_before`: the group has read the topic before (a group without an offset starts
  // at the end, by the source's default "latest", until one of its batches completes).
  explicit KafkaListening(bool read_before) : proxy_({.fetch_wait_ms = kNoLimitMs}), topic_("kx.endings." + random_suffix()), group_("kx-endings-" + random_suffix()) {
    proxy_.create_topic(topic_);
    if (read_before) proxy_.commit(group_, topic_, 0, 0);
  }
  Json source() const override {
    return plan_node("in", "source_kafka",
                     {{"topics", topic_}, {"groupId", group_}, {"restProxyUrl", proxy_.url()},
                      {"pollTimeout", kNoLimitMs}, {"maxMessages", 1000}});
  }
  void publish(const std::string& payload) override { proxy_.append(topic_, 0, payload); }
  void run_starts() override { first_ = proxy_.next_instance(); }
  bool await_listening(pid_t) override { return proxy_.await_fetch_waiting(first_); }
  bool await_held(std::size_t count) override {
    proxy_.end_fetch_waits();
    return proxy_.await_handed_out(first_, count);
  }
  // A consumer of the group reads what it did not commit (all of it when it committed
  // nothing), through the proxy's API.
  std::vector<std::string> take_remaining() override {
    httplib::Client client("127.0.0.1", static_cast<int>(proxy_.server().port()));
    const httplib::Headers v2{{"Accept", "application/vnd.kafka.v2+json"}};
    const auto created = client.Post("/consumers/" + group_, v2,
                                     R"({"name":"check","format":"json","auto.offset.reset":"earliest","auto.commit.enable":"false"})",
                                     "application/vnd.kafka.v2+json");
    std::vector<std::string> out;
    if (!created || created->status != 200) {
      ADD_FAILURE() << "no consumer for the check";
      return out;
    }
    const std::string instance = "/consumers/" + group_ + "/instances/check";
    client.Post(instance + "/subscription", Json{{"topics", {topic_}}}.dump(), "application/vnd.kafka.v2+json");
    const auto fetched = client.Get(instance + "/records?timeout=0", {{"Accept", "application/vnd.kafka.json.v2+json"}});
    client.Delete(instance);
    const Json records = fetched ? Json::parse(fetched->body, nullptr, false) : Json();
    EXPECT_TRUE(records.is_array()) << (fetched ? fetched->body : "no answer");
    if (records.is_array())
      for (const Json& record : records) out.push_back(record.value("value", Json()).dump());
    return out;
  }
  // The proxy times out the killed run's consumer (committing its place only if it asked
  // for automatic commits).
  void time_passes() override { proxy_.let_instances_expire(); }
  bool ends_by_itself() const override { return true; }

private:
  static constexpr std::uint64_t kNoLimitMs = 24ULL * 3600 * 1000;

  test::KafkaRestProxy proxy_;
  std::string topic_, group_;
  std::size_t first_ = 0;
};

// An exclusive lock on a file, as another writer of it holds one: a File Output's
// append waits for it.
class FileLock {
public:
  explicit FileLock(const fs::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(fd_ >= 0 ? ::flock(fd_, LOCK_EX) : -1, 0) << path;
  }
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Waits (a minute at most) until process `pid` waits for the lock: /proc/locks lists
  // it blocked ("->") on the file's inode.
  bool await_waiter(pid_t pid) const {
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) return false;
    const std::string inode = fmt::format(":{} ", st.st_ino);
    const std::string who = fmt::format(" {} ", pid);
    for (int i = 0; i < 6000; ++i) {
      std::istringstream locks(runtime_test::read_file("/proc/locks"));
      for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(who) != std::string::npos &&
            line.find(inode) != std::string::npos)
          return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

private:
  fs::path path_;
  int fd_ = -1;
};

std::string order(int n) { return fmt::format("{}M{}", kMarker, n); }

// The order each line of a JSON Lines file names (a payload, a file's path), sorted.
std::vector<std::string> written_payloads(const fs::path& file) {
  std::vector<std::string> out;
  std::istringstream lines(runtime_test::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(kMarker);
    std::size_t end = at == std::string::npos ? at : line.find_first_not_of("M0123456789", at + kMarker.size());
    out.push_back(at == std::string::npos ? "?" : line.substr(at, end - at));
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Cell {
  const char* kind;
  Ending ending;
};

class ListeningEndings : public runtime_test::RunnerHome, public ::testing::WithParamInterface<Cell> {};

// One run of the service: starts, `publish` once it listens, waits until the source
// holds `held` messages, ends with `signal` (0: the run ends by itself). With `locked`,
// the target is locked from before the source holds them until the signal, so that the
// signal comes while the sink waits to add them.
ChildResult run_until_held(ListeningEndings& test, Listening& listening, const std::function<void()>& publish,
                           std::size_t held, int signal, const fs::path* locked = nullptr) {
  listening.run_starts();
  Child child({"a.kvart"}, test.env, test.home.path);
  EXPECT_TRUE(listening.await_listening(child.pid())) << "the service never listened";
  publish();
  std::optional<FileLock> lock;
  if (locked != nullptr) lock.emplace(*locked);
  if (held > 0) {
    EXPECT_TRUE(listening.await_held(held)) << "the service never held " << held << " message(s)";
  }
  if (lock) {
    EXPECT_TRUE(lock->await_waiter(child.pid())) << "the sink never waited to add the rows";
  }
  if (signal != 0) child.signal(signal);
  if (lock) lock->release();
  return child.wait();
}

TEST_P(ListeningEndings, EveryAcknowledgedMessageIsWrittenOnce) {
  const Cell cell = GetParam();
  std::unique_ptr<Listening> listening;
  if (std::string(cell.kind) == "mqtt") {
    KX_SERVICE_ENV(port, "KX_TEST_MQTT_PORT", "brokers");
    listening = std::make_unique<MqttListening>(static_cast<std::uint16_t>(std::stoi(port)));
  } else if (std::string(cell.kind) == "activemq") {
    KX_SERVICE_ENV(port, "KX_TEST_STOMP_PORT", "brokers");
    KX_SERVICE_ENV(user, "KX_TEST_STOMP_USER", "brokers");
    KX_SERVICE_ENV(password, "KX_TEST_STOMP_PASSWORD", "brokers");
    listening = std::make_unique<ActiveMqListening>(static_cast<std::uint16_t>(std::stoi(port)), user, password);
  } else if (std::string(cell.kind) == "kafka") {
    listening = std::make_unique<KafkaListening>(cell.ending == Ending::TerminateWhileFetching);
  } else {
    listening = std::make_unique<DirListening>(home.path);
  }
  const fs::path target = home.path / "orders.jsonl";
  runtime_test::write_file(target, Json{{"payload", order(0)}}.dump() + "\n");
  const fs::path a_folder = home.path / "a folder";
  fs::create_directories(a_folder);
  auto plan_to = [&](const fs::path& path) {
    write_artifact(runtime_test::one_lane(
        "endings", listening->source(),
        plan_node("out", "sink_file", {{"path", path.string()}, {"format", "jsonl"}, {"mode", "append"}})));
  };
  std::vector<std::string> published{order(0)};
  auto publish = [&](int n) {
    listening->publish(order(n));
    published.push_back(order(n));
    std::sort(published.begin(), published.end());
  };

  const bool batch = listening->ends_by_itself();
  const bool lost = cell.ending == Ending::Kill || cell.ending == Ending::KillBeforeTheAcksArrive ||
                    cell.ending == Ending::FailingSink;
  // Stopped before it took anything: the messages wait for the next run.
  const bool untaken = cell.ending == Ending::TerminateWhileFetching;
  const int signal = cell.ending == Ending::Interrupt   ? SIGINT
                     : cell.ending == Ending::Terminate || cell.ending == Ending::TerminateWhileFetching ? SIGTERM
                     : cell.ending == Ending::FailingSink ? (batch ? 0 : SIGTERM)
                                                          : SIGKILL;
  plan_to(cell.ending == Ending::FailingSink ? a_folder : target);
  listening->lose_acknowledgements(cell.ending == Ending::KillBeforeTheAcksArrive);
  // A batch ends by itself once it took the messages: the stop comes while its sink
  // waits to add them.
  const bool hold_the_sink = batch && cell.ending != Ending::FailingSink && !untaken;
  const ChildResult first = run_until_held(
      *this, *listening, [&] { for (int n = 1; n <= 3; ++n) publish(n); }, untaken ? 0 : 3, signal,
      hold_the_sink ? &target : nullptr);
  listening->lose_acknowledgements(false);
  if (!lost) {
    EXPECT_EQ(first.exit_code, 0) << first.err.substr(0, 3000);
    EXPECT_TRUE(printed(first, "\"RunCompleted\"")) << first.out.substr(0, 3000);
  } else {
    EXPECT_EQ(first.exit_code, cell.ending == Ending::FailingSink ? 1 : 128 + SIGKILL) << first.err.substr(0, 3000);
    if (cell.ending != Ending::FailingSink) listening->time_passes();
  }
  if (lost || untaken) {
    // A Dir Watcher's session commits before it records its files; the others commit at the end.
    if (cell.ending == Ending::FailingSink || std::string(cell.kind) != "dir") {
      EXPECT_EQ(written_payloads(target), std::vector<std::string>{order(0)}) << "the target keeps its last state";
    }
    // The mended plan: what the broker resends, the next message, and what the
    // journal kept are each written once; a run after it writes nothing again.
    plan_to(target);
    const bool resent = batch || cell.kind == std::string("activemq") || cell.ending == Ending::KillBeforeTheAcksArrive;
    const int stop = batch ? 0 : SIGTERM;
    const ChildResult second = run_until_held(*this, *listening, [&] { publish(4); }, resent ? 4 : 1, stop);
    EXPECT_EQ(second.exit_code, 0) << second.err.substr(0, 3000);
    const ChildResult third = run_until_held(*this, *listening, [&] { publish(5); }, 1, stop);
    EXPECT_EQ(third.exit_code, 0) << third.err.substr(0, 3000);
  }
  EXPECT_EQ(written_payloads(target), published);
  EXPECT_EQ(listening->take_remaining(), std::vector<std::string>{}) << "left at the broker";
}

std::string cell_name(const ::testing::TestParamInfo<Cell>& info) {
  return std::string(info.param.kind) + "_" + ending_name(info.param.ending);
}

INSTANTIATE_TEST_SUITE_P(Brokers, ListeningEndings,
                         ::testing::Values(Cell{"mqtt", Ending::Interrupt}, Cell{"mqtt", Ending::Terminate},
                                           Cell{"mqtt", Ending::Kill}, Cell{"mqtt", Ending::KillBeforeTheAcksArrive},
                                           Cell{"mqtt", Ending::FailingSink}, Cell{"activemq", Ending::Interrupt},
                                           Cell{"activemq", Ending::Terminate}, Cell{"activemq", Ending::Kill},
                                           Cell{"activemq", Ending::FailingSink}, Cell{"dir", Ending::Interrupt},
                                           Cell{"dir", Ending::Terminate}, Cell{"dir", Ending::Kill},
                                           Cell{"kafka", Ending::Interrupt}, Cell{"kafka", Ending::Terminate},
                                           Cell{"kafka", Ending::TerminateWhileFetching}, Cell{"kafka", Ending::Kill},
                                           Cell{"kafka", Ending::FailingSink}),
                         cell_name);

}  // namespace runner_listening_endings_test
}  // namespace kx
