/*
 * Collects the pages' answers to a stop request and words them for the terminal. ask opens a new
 * round under the mutex, emits the event and sleeps on the condition variable; answer, called from
 * other threads, adds to the round and wakes it. The round's number ties the two together, so an
 * answer to an earlier round is dropped. handoff_report works on the returned copy alone and needs
 * no lock.
 */
#include "studio/stop_handoff.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kx {
namespace {

constexpr auto kStreamsLookedAtEvery = std::chrono::milliseconds(100);

std::optional<std::string> text_at(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

HandoffResult StopHandoff::ask(EventHub& hub, const std::string& recovery_folder, std::chrono::milliseconds bound) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    // The round is opened before the event goes out, so an answer that arrives before the wait
    // begins is kept. The lock is released before emit so that such an answer can get in.
    id = ++stop_id_;
    answers_.clear();
  }
  HandoffResult result;
  result.asked = hub.stream_count();
  if (result.asked == 0) return result;
  hub.emit(kStudioStoppingEvent, Json{{"stopId", id}, {"recoveryFolder", recovery_folder}});
  // A page whose stream closes meanwhile (its tab closed) is waited for no longer.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(mutex_);
  const auto all_answered = [&] { return answers_.size() >= std::min(result.asked, hub.stream_count()); };
  // A closing stream does not signal answered_, so the wait is cut into slices that count the
  // streams again: with a bound of 250 ms it wakes at about 100, 200 and 250 ms.
  while (!all_answered() && std::chrono::steady_clock::now() < deadline)
    answered_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kStreamsLookedAtEvery), all_answered);
  result.answers = answers_;
  const std::size_t open_now = std::min(result.asked, hub.stream_count());
  // Capped by the answers still lacking: with 3 asked, 2 answers and no stream left open, closed
  // is 1, not 3.
  result.closed = std::min(result.asked - std::min(result.asked, result.answers.size()), result.asked - open_now);
  return result;
}

void StopHandoff::answer(const Json& args) {
  if (!args.is_object()) return;
  auto id = args.find("stopId");
  // A negative id is refused before the unsigned read below, where -1 would turn into a huge
  // number.
  if (id == args.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) return;
  PageAnswer a{text_at(args, "project"), text_at(args, "kept"), text_at(args, "error").value_or("")};
  std::lock_guard lock(mutex_);
  if (id->get<std::uint64_t>() != stop_id_) return;
  answers_.push_back(std::move(a));
  answered_.notify_all();
}

std::vector<std::string> handoff_report(const HandoffResult& result, std::chrono::milliseconds bound) {
  std::vector<std::string> lines;
  for (const PageAnswer& a : result.answers) {
    const std::string project = a.project ? *a.project : "an untitled project";
    // An error outweighs a kept place. A page with neither had nothing to keep and gets no line.
    if (!a.error.empty())
      lines.push_back(fmt::format("kestrel-studio: the unsaved changes of {} could not be kept: {}", project, a.error));
    else if (a.kept && a.project && *a.kept == *a.project)
      lines.push_back(fmt::format(
          "kestrel-studio: the unsaved changes of {} are kept in its version history; opening it offers them", project));
    else if (a.kept)
      lines.push_back(fmt::format(
          "kestrel-studio: the unsaved changes of {} are kept in {}; the next kestrel-studio offers them when it starts",
          project, *a.kept));
  }
  // A page closed by its user is no page that lost work here: its own leave warning asked.
  if (result.answers.size() + result.closed < result.asked) {
    // With 4 asked, 2 answers and 1 closed, 1 page is silent; the test above keeps this unsigned
    // subtraction from wrapping.
    const std::size_t silent = result.asked - result.answers.size() - result.closed;
    lines.push_back(fmt::format("kestrel-studio: {} page{} did not answer within {} s: unsaved changes there may be lost",
                                silent, silent == 1 ? "" : "s",
                                std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  }
  return lines;
}

}  // namespace kx
