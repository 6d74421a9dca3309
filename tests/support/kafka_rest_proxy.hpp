// A stand-in for a Kafka REST Proxy (API v2) in front of one broker, for the tests of
// the Kafka nodes (no Kafka runs here). It keeps what such a proxy and its broker keep:
// the records of each topic's partitions, each consumer group's committed offsets, and
// the consumer instances with their subscriptions and fetch positions.
//
// As the proxy does: a consumer is created with "format" (binary when absent),
// "auto.offset.reset" (latest when absent) and "auto.commit.enable" (on when absent);
// its first fetch of a partition starts at the group's committed offset, else at the
// reset point; a fetch whose Accept type is not the consumer's format is refused (406);
// a commit of {"offset": N} stores N + 1, the offset the group reads next, and GET
// .../offsets answers that stored offset; an empty commit stores the positions; an
// instance with automatic commits stores its positions when it is deleted or times out;
// an instance idle for `instance_timeout_ms` is gone (404). A fetch gathers records for
// the whole of its time-out (the client's `timeout`, at most `fetch_wait_ms`), or until
// `max_bytes` are gathered.
//
// Simplified: every live instance of a group reads every partition of its topics (no
// assignment among the group's members), and the test's clock hooks stand for time:
// `end_fetch_waits` (the pending fetches' time-outs pass), `let_instances_expire`.
//
// Header-only: the test program links cpp-httplib. Every member may be called from any
// thread; the server stops (pending fetches answered first) when the object goes. The
// server drops the body of a GET, so GET .../offsets without one answers every
// partition the group committed.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/json/json.hpp"
#include "engine/json/json_reader.hpp"
#include "engine/text/percent_encoding.hpp"
#include "support/http_test_server.hpp"

namespace kx::test {

class KafkaRestProxy {
public:
  struct Options {
    int partitions = 1;                      // of a topic the first record creates
    std::uint64_t fetch_wait_ms = 0;         // 0: a fetch answers at once with what is there
    std::uint64_t instance_timeout_ms = 300000;
  };

  KafkaRestProxy() : KafkaRestProxy(Options{}) {}
  explicit KafkaRestProxy(Options options)
      : options_(options), server_([this](const httplib::Request& req, httplib::Response& res) { serve(req, res); }) {}
  KafkaRestProxy(const KafkaRestProxy&) = delete;
  KafkaRestProxy& operator=(const KafkaRestProxy&) = delete;
  ~KafkaRestProxy() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
  }

  std::string url(const std::string& path = "") const { return server_.url(path); }
  // Every request as received; the handler may be replaced for a test of its own.
  TestHttpServer& server() { return server_; }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // Creates `topic` with `partitions` partitions, if it is not there.
  void create_topic(const std::string& topic) {
    std::lock_guard lock(mutex_);
    topic_log(topic);
  }
  // Appends a record to `topic` (created as above): its offset.
  std::int64_t append(const std::string& topic, int partition, Json value, Json key = Json(),
                      std::optional<Json> timestamp = std::nullopt) {
    std::int64_t offset;
    {
      std::lock_guard lock(mutex_);
      auto& log = topic_log(topic).at(static_cast<std::size_t>(partition));
      offset = static_cast<std::int64_t>(log.size());
      log.push_back(Record{std::move(key), std::move(value), std::move(timestamp)});
    }
    changed_.notify_all();
    return offset;
  }

  // The offset `group` reads next in that partition, once it committed one.
  std::optional<std::int64_t> committed(const std::string& group, const std::string& topic, int partition) const {
    std::lock_guard lock(mutex_);
    return committed_offset(group, {topic, partition});
  }
  // `group` has read that partition up to `next` (as a consumer of it before the test).
  void commit(const std::string& group, const std::string& topic, int partition, std::int64_t next) {
    std::lock_guard lock(mutex_);
    committed_[group][{topic, partition}] = next;
  }
  // The values of `topic`'s records that `group` has not committed, partition by partition.
  std::vector<Json> uncommitted(const std::string& group, const std::string& topic) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> out;
    auto t = topics_.find(topic);
    if (t == topics_.end()) return out;
    for (std::size_t p = 0; p < t->second.size(); ++p) {
      const std::int64_t from = committed_offset(group, {topic, static_cast<int>(p)}).value_or(0);
      for (std::size_t o = static_cast<std::size_t>(from); o < t->second[p].size(); ++o) out.push_back(t->second[p][o].value);
    }
    return out;
  }

  // Instances are numbered in the order they are created: the number the next one gets.
  std::size_t next_instance() const {
    std::lock_guard lock(mutex_);
    return handed_out_.size();
  }
  // Records handed out by fetches of the instances numbered `first` on.
  std::size_t handed_out(std::size_t first) const {
    std::lock_guard lock(mutex_);
    return handed_out_from(first);
  }
  // Waits (a minute at most, so that a fault fails instead of hanging) until an
  // instance numbered `first` on has a fetch waiting for records.
  bool await_fetch_waiting(std::size_t first) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      return std::any_of(instances_.begin(), instances_.end(),
                         [&](const auto& i) { return i.second.number >= first && i.second.fetching; });
    });
  }
  // Waits as above until the instances numbered `first` on were handed `count` records.
  bool await_handed_out(std::size_t first, std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return handed_out_from(first) >= count; });
  }
  // The time-outs of the fetches waiting now pass: each answers with what it gathered.
  void end_fetch_waits() {
    {
      std::lock_guard lock(mutex_);
      ++wait_generation_;
    }
    changed_.notify_all();
  }
  // Time passes: every instance is idle past its time-out and goes.
  void let_instances_expire() {
    std::lock_guard lock(mutex_);
    clock_offset_ += std::chrono::milliseconds(options_.instance_timeout_ms + 1);
    expire_idle();
  }
  // While held, consumer creations wait (a proxy slow to answer them).
  void hold_creations(bool hold) {
    {
      std::lock_guard lock(mutex_);
      hold_creations_ = hold;
    }
    changed_.notify_all();
  }
  // Waits (a minute at most) until a consumer creation waits as above.
  bool await_creation_waiting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return creations_waiting_ > 0; });
  }
  // Fetches are answered with this status and body (a fault of the proxy or broker).
  void refuse_fetches(int status, std::string body) {
    std::lock_guard lock(mutex_);
    fetch_refusal_ = std::pair(status, std::move(body));
  }

private:
  using Clock = std::chrono::steady_clock;
  using Partition = std::pair<std::string, int>;  // topic, partition

  struct Record {
    Json key;
    Json value;
    std::optional<Json> timestamp;
  };
  struct Instance {
    std::size_t number = 0;
    std::string group;
    bool json = false;
    bool earliest = false;
    bool auto_commit = true;
    std::vector<std::string> topics;
    std::map<Partition, std::int64_t> positions;
    Clock::time_point last_used;
    bool fetching = false;
  };
  using InstanceKey = std::pair<std::string, std::string>;  // group, instance name

  static void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/vnd.kafka.v2+json");
  }
  static void error(httplib::Response& res, int status, int code, const std::string& message) {
    answer(res, status, Json{{"error_code", code}, {"message", message}});
  }
  static std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 1;
    while (at <= path.size()) {
      const std::size_t slash = std::min(path.find('/', at), path.size());
      out.push_back(path.substr(at, slash - at));
      at = slash + 1;
    }
    return out;
  }

  Clock::time_point now() const { return Clock::now() + clock_offset_; }

  std::vector<std::vector<Record>>& topic_log(const std::string& topic) {
    auto& log = topics_[topic];
    if (log.empty()) log.resize(static_cast<std::size_t>(std::max(1, options_.partitions)));
    return log;
  }
  std::optional<std::int64_t> committed_offset(const std::string& group, const Partition& p) const {
    auto g = committed_.find(group);
    if (g == committed_.end()) return std::nullopt;
    auto at = g->second.find(p);
    return at == g->second.end() ? std::nullopt : std::optional(at->second);
  }
  std::size_t handed_out_from(std::size_t first) const {
    std::size_t n = 0;
    for (std::size_t i = first; i < handed_out_.size(); ++i) n += handed_out_[i];
    return n;
  }
  void commit_positions(const Instance& instance) {
    for (const auto& [partition, position] : instance.positions) committed_[instance.group][partition] = position;
  }
  // Closing an instance with automatic commits commits its positions.
  void close(std::map<InstanceKey, Instance>::iterator it) {
    if (it->second.auto_commit) commit_positions(it->second);
    instances_.erase(it);
  }
  void expire_idle() {
    const auto limit = now() - std::chrono::milliseconds(options_.instance_timeout_ms);
    for (auto it = instances_.begin(); it != instances_.end();) {
      auto next = std::next(it);
      if (it->second.last_used < limit && !it->second.fetching) close(it);
      it = next;
    }
  }
  // The partitions the instance reads, each placed at its start when first read.
  void place(Instance& instance) {
    for (const std::string& topic : instance.topics) {
      auto t = topics_.find(topic);
      if (t == topics_.end()) continue;
      for (std::size_t p = 0; p < t->second.size(); ++p) {
        const Partition partition{topic, static_cast<int>(p)};
        if (instance.positions.contains(partition)) continue;
        instance.positions[partition] = committed_offset(instance.group, partition)
                                            .value_or(instance.earliest ? 0 : static_cast<std::int64_t>(t->second[p].size()));
      }
    }
  }
  static std::size_t record_size(const Record& r) { return r.key.dump().size() + r.value.dump().size(); }
  // Bytes waiting past the instance's positions, up to `limit`.
  std::size_t waiting_bytes(const Instance& instance, std::size_t limit) const {
    std::size_t bytes = 0;
    for (const auto& [partition, position] : instance.positions) {
      const auto& log = topics_.at(partition.first)[static_cast<std::size_t>(partition.second)];
      for (std::size_t o = static_cast<std::size_t>(position); o < log.size() && bytes < limit; ++o) bytes += record_size(log[o]);
    }
    return bytes;
  }
  // Takes records past the positions, partition after partition in turn, up to `limit` bytes.
  Json gather(Instance& instance, std::size_t limit) {
    Json records = Json::array();
    std::size_t bytes = 0;
    for (bool more = true; more;) {
      more = false;
      for (auto& [partition, position] : instance.positions) {
        const auto& log = topics_.at(partition.first)[static_cast<std::size_t>(partition.second)];
        if (static_cast<std::size_t>(position) >= log.size()) continue;
        const Record& r = log[static_cast<std::size_t>(position)];
        if (bytes + record_size(r) > limit) return records;
        bytes += record_size(r);
        Json record{{"topic", partition.first}, {"key", r.key}, {"value", r.value}, {"partition", partition.second},
                    {"offset", position}};
        if (r.timestamp) record["timestamp"] = *r.timestamp;
        records.push_back(std::move(record));
        ++position;
        more = true;
      }
    }
    return records;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    const std::vector<std::string> s = segments(req.path);
    const auto body = parse_json(req.body.empty() ? "{}" : req.body);
    if (!body) return error(res, 400, 400, "Unrecognized request body");
    if (s.size() == 2 && s[0] == "topics" && req.method == "POST") return produce(s[1], *body, res);
    if (s.size() == 2 && s[0] == "consumers" && req.method == "POST") return create(req, s[1], *body, res);
    if (s.size() < 4 || s[0] != "consumers" || s[2] != "instances") return error(res, 404, 404, "HTTP 404 Not Found");
    const InstanceKey key{s[1], s[3]};
    const std::string what = s.size() > 4 ? s[4] : "";
    std::unique_lock lock(mutex_);
    expire_idle();
    auto it = instances_.find(key);
    if (it == instances_.end()) return error(res, 404, 40403, "Consumer instance not found.");
    it->second.last_used = now();
    if (what.empty() && req.method == "DELETE") {
      close(it);
      res.status = 204;
    } else if (what == "subscription" && req.method == "POST") {
      it->second.topics.clear();
      it->second.positions.clear();
      if (body->contains("topics"))
        for (const Json& t : (*body)["topics"]) it->second.topics.push_back(t.get<std::string>());
      res.status = 204;
    } else if (what == "records" && req.method == "GET") {
      fetch(req, key, lock, res);
    } else if (what == "offsets" && req.method == "POST") {
      if (!body->contains("offsets")) {
        commit_positions(it->second);
      } else {
        for (const Json& o : (*body)["offsets"])
          committed_[key.first][{o.at("topic").get<std::string>(), o.at("partition").get<int>()}] =
              o.at("offset").get<std::int64_t>() + 1;
      }
      res.status = 200;
    } else if (what == "offsets" && req.method == "GET") {
      // The server here drops the body of a GET: without one, every partition the group committed.
      std::vector<Partition> asked;
      if (body->contains("partitions")) {
        for (const Json& p : (*body)["partitions"]) asked.emplace_back(p.at("topic").get<std::string>(), p.at("partition").get<int>());
      } else if (auto g = committed_.find(key.first); g != committed_.end()) {
        for (const auto& entry : g->second) asked.push_back(entry.first);
      }
      Json offsets = Json::array();
      for (const Partition& partition : asked)
        if (auto at = committed_offset(key.first, partition))
          offsets.push_back(Json{{"topic", partition.first}, {"partition", partition.second}, {"offset", *at}, {"metadata", ""}});
      answer(res, 200, Json{{"offsets", offsets}});
    } else {
      error(res, 405, 405, "HTTP 405 Method Not Allowed");
    }
    lock.unlock();
    changed_.notify_all();
  }

  void produce(const std::string& topic, const Json& body, httplib::Response& res) {
    Json offsets = Json::array();
    {
      std::lock_guard lock(mutex_);
      auto& log = topic_log(topic);
      for (const Json& r : body.value("records", Json::array())) {
        const int partition = r.contains("partition") ? r["partition"].get<int>()
                                                      : static_cast<int>(next_partition_++ % log.size());
        auto& records = log.at(static_cast<std::size_t>(partition));
        offsets.push_back(Json{{"partition", partition}, {"offset", records.size()}, {"error_code", nullptr}, {"error", nullptr}});
        records.push_back(Record{r.value("key", Json()), r.value("value", Json()), std::nullopt});
      }
    }
    changed_.notify_all();
    answer(res, 200, Json{{"offsets", offsets}, {"key_schema_id", nullptr}, {"value_schema_id", nullptr}});
  }

  void create(const httplib::Request& req, const std::string& group, const Json& body, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    ++creations_waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_creations_ || closing_; });
    --creations_waiting_;
    expire_idle();
    Instance instance;
    instance.number = handed_out_.size();
    instance.group = group;
    instance.json = body.value("format", "binary") == "json";
    instance.earliest = body.value("auto.offset.reset", "latest") == "earliest";
    instance.auto_commit = body.value("auto.commit.enable", "true") != "false";
    instance.last_used = now();
    const std::string name = body.value("name", fmt::format("rest-consumer-{}", instance.number));
    if (instances_.contains({group, name}))
      return error(res, 409, 40902, "Consumer with specified consumer ID already exists in the specified consumer group.");
    instances_.emplace(InstanceKey{group, name}, std::move(instance));
    handed_out_.push_back(0);
    answer(res, 200,
           Json{{"instance_id", name}, {"base_uri", url(req.target + "/instances/" + percent_encode_segment(name))}});
  }

  void fetch(const httplib::Request& req, const InstanceKey& key, std::unique_lock<std::mutex>& lock,
             httplib::Response& res) {
    Instance& instance = instances_.at(key);
    const std::string wanted = instance.json ? "application/vnd.kafka.json.v2+json" : "application/vnd.kafka.binary.v2+json";
    if (req.get_header_value("Accept") != wanted)
      return error(res, 406, 40601,
                   "The requested embedded data format does not match the deserializer for this consumer instance");
    if (instance.topics.empty())
      return error(res, 409, 40903, "Illegal state: Consumer is not subscribed to any topics or assigned any partitions");
    if (fetch_refusal_) {
      res.status = fetch_refusal_->first;
      return res.set_content(fetch_refusal_->second, "application/vnd.kafka.v2+json");
    }
    const std::uint64_t asked = req.has_param("timeout") ? std::stoull(req.get_param_value("timeout")) : options_.fetch_wait_ms;
    const auto wait = std::chrono::milliseconds(std::min(asked, options_.fetch_wait_ms));
    const std::size_t limit = req.has_param("max_bytes") ? std::stoull(req.get_param_value("max_bytes")) : 64u << 20;
    place(instance);
    instance.fetching = true;
    changed_.notify_all();
    const std::uint64_t generation = wait_generation_;
    changed_.wait_for(lock, wait, [&] {
      auto it = instances_.find(key);
      if (it == instances_.end() || closing_ || wait_generation_ != generation) return true;
      place(it->second);
      return waiting_bytes(it->second, limit) >= limit;
    });
    auto it = instances_.find(key);
    if (it == instances_.end()) return error(res, 404, 40403, "Consumer instance not found.");
    it->second.fetching = false;
    it->second.last_used = now();
    place(it->second);
    // An instance with automatic commits commits at its polls what it fetched before.
    if (it->second.auto_commit) commit_positions(it->second);
    Json records = gather(it->second, limit);
    handed_out_.at(it->second.number) += records.size();
    res.status = 200;
    res.set_content(records.dump(), wanted);
  }

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<std::vector<Record>>> topics_;
  std::map<std::string, std::map<Partition, std::int64_t>> committed_;  // group -> the offset read next
  std::map<InstanceKey, Instance> instances_;
  std::vector<std::size_t> handed_out_;  // by instance number
  std::optional<std::pair<int, std::string>> fetch_refusal_;
  std::uint64_t wait_generation_ = 0;
  std::size_t next_partition_ = 0;
  Clock::duration clock_offset_{};
  bool hold_creations_ = false;
  std::size_t creations_waiting_ = 0;
  bool closing_ = false;
  TestHttpServer server_;  // last: stops before the state its handler uses goes
};

}  // namespace kx::test
