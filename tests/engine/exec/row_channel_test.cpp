/*
 * Exercises a bounded row channel from both ends: list and single-row sends, the different receive
 * calls, waiting on several channels, and how a flow ends. Blocking calls run on a second thread,
 * while the test thread polls queued() and pending_reservations() through eventually to learn that
 * the other side is waiting. End of stream depends on sender lifetime, so tests assign an empty
 * RowSender to their handle before they drain. Rows carry consecutive numbers, which turns loss,
 * duplication and reordering into a vector comparison.
 */
#include "engine/exec/row_channel.hpp"

#include <algorithm>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "exec_test_util.hpp"

namespace kx {
namespace row_channel_test {

using test::eventually;
using test::numbered_rows;
using test::row_number;

// Blocks in recv until it returns no row, so the senders must be gone or about to go; with one
// left alive the loop would not end.
std::vector<std::int64_t> drain(RowReceiver& rx) {
  std::vector<std::int64_t> got;
  while (auto row = rx.recv()) got.push_back(row_number(*row));
  return got;
}

// The second argument is a count and not an end: range(2, 4) gives 2, 3, 4, 5.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t count) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = 0; i < count; ++i) v.push_back(from + i);
  return v;
}

TEST(RowChannel, ReceiverGetsQueuedRowsThenEndOfStreamWhenAllSendersAreGone) {
  auto [tx, rx] = row_channel(10);
  RowSender clone = tx;
  ASSERT_EQ(send_rows(tx, numbered_rows(0, 3)), SendStatus::Sent);
  ASSERT_EQ(clone.send(test::numbered_row(3)), SendStatus::Sent);
  tx = RowSender();
  EXPECT_FALSE(rx.at_end());
  clone = RowSender();
  EXPECT_EQ(drain(rx), range(0, 4));
  EXPECT_TRUE(rx.at_end());
}

TEST(RowChannel, EmptySendSucceedsEvenWithoutReceiver) {
  auto [tx, rx] = row_channel(10);
  rx = RowReceiver();
  // An empty list needs no slot and reports Sent, while one row on the same channel reports
  // Closed.
  EXPECT_EQ(send_rows(tx, {}), SendStatus::Sent);
  EXPECT_EQ(send_rows(tx, numbered_rows(0, 1)), SendStatus::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(RowChannel, LargeSendIsReleasedChunkByChunkUnderBackPressure) {
  auto [tx, rx] = row_channel(1000);
  // The init capture copies tx, so the test keeps a handle for pending_reservations(). The lambda
  // is mutable so that own can take the copy over and drop it on return; a copy kept in the stored
  // callable could hold the stream open.
  auto sender = std::async(std::launch::async, [tx = tx]() mutable {
    RowSender own = std::move(tx);  // released when the send is over
    return send_rows(own, numbered_rows(0, 2500));
  });
  // With 1000 slots, 2500 rows go as 1000, 1000 and 500. Here the first chunk is queued and the
  // second waits as one reservation.
  ASSERT_TRUE(eventually([&] { return rx.queued() == 1000 && tx.pending_reservations() == 1; }));
  // The next chunk of 1000 waits until a whole chunk of slots is free.
  ASSERT_TRUE(rx.recv().has_value());
  EXPECT_EQ(rx.queued(), 999u);
  std::vector<std::int64_t> got{0};
  // Together with row 0 this takes the first 1000 rows, which frees the whole chunk the sender
  // waits for.
  for (int i = 0; i < 999; ++i) got.push_back(row_number(*rx.recv()));
  ASSERT_TRUE(eventually([&] { return rx.queued() == 1000; }));
  tx = RowSender();
  for (auto i : drain(rx)) got.push_back(i);
  EXPECT_EQ(sender.get(), SendStatus::Sent);
  EXPECT_EQ(got, range(0, 2500));
}

TEST(RowChannel, MultiSlotReservationIsServedBeforeLaterSingleRows) {
  auto [tx, rx] = row_channel(4);
  ASSERT_EQ(send_rows(tx, numbered_rows(0, 4)), SendStatus::Sent);  // full
  auto big = std::async(std::launch::async, [tx = tx] { return send_rows(tx, numbered_rows(100, 4)); });
  // Waiting for the first reservation before the second task starts fixes their order in line.
  ASSERT_TRUE(eventually([&] { return tx.pending_reservations() == 1; }));
  auto small = std::async(std::launch::async, [tx = tx] {
    for (int i = 0; i < 3; ++i)
      if (tx.send(test::numbered_row(200 + i)) != SendStatus::Sent) return false;
    return true;
  });
  ASSERT_TRUE(eventually([&] { return tx.pending_reservations() == 2; }));
  tx = RowSender();
  std::vector<std::int64_t> got;
  // Eleven rows are the 4 already queued, 4 from the big list and 3 singles. A single row would
  // fit into the first freed slot, but it has to wait behind the list, so 200 comes after 103.
  for (int i = 0; i < 11; ++i) got.push_back(row_number(*rx.recv()));
  EXPECT_EQ(big.get(), SendStatus::Sent);
  EXPECT_TRUE(small.get());
  EXPECT_EQ(got, (std::vector<std::int64_t>{0, 1, 2, 3, 100, 101, 102, 103, 200, 201, 202}));
}

TEST(RowChannel, DroppedReceiverFailsABlockedSendWithoutDuplicates) {
  auto [tx, rx] = row_channel(2);
  auto sender = std::async(std::launch::async, [tx = tx] { return send_rows(tx, numbered_rows(0, 5)); });
  ASSERT_TRUE(eventually([&] { return rx.queued() == 2 && tx.pending_reservations() == 1; }));
  EXPECT_EQ(row_number(*rx.recv()), 0);
  // Row 1 is still queued when the receiver goes, and the waiting send must wake with Closed
  // instead of blocking for good.
  rx = RowReceiver();
  EXPECT_EQ(sender.get(), SendStatus::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(RowChannel, StopRequestEndsABlockedSendAndFreesItsPlaceInLine) {
  auto [tx, rx] = row_channel(2);
  ASSERT_EQ(send_rows(tx, numbered_rows(0, 2)), SendStatus::Sent);
  std::stop_source stop;
  auto blocked = std::async(std::launch::async, [tx = tx, token = stop.get_token()] {
    return send_rows(tx, numbered_rows(10, 2), token);
  });
  ASSERT_TRUE(eventually([&] { return tx.pending_reservations() == 1; }));
  ASSERT_TRUE(rx.recv().has_value());  // one slot collected by the blocked request
  stop.request_stop();
  EXPECT_EQ(blocked.get(), SendStatus::Cancelled);
  // Row 1 still fills one of the two slots, so if the cancelled request kept the slot it had
  // collected, the send of row 20 would block.
  EXPECT_EQ(tx.pending_reservations(), 0u);
  // The slot it held is free again.
  EXPECT_EQ(tx.send(test::numbered_row(20)), SendStatus::Sent);
  tx = RowSender();
  EXPECT_EQ(drain(rx), (std::vector<std::int64_t>{1, 20}));
}

TEST(RowChannel, StopRequestEndsABlockedReceive) {
  auto [tx, rx] = row_channel(2);
  std::stop_source stop;
  auto blocked = std::async(std::launch::async, [&rx = rx, token = stop.get_token()] { return rx.recv(token); });
  stop.request_stop();
  // An empty result can mean a stop or the end of the stream; at_end tells them apart.
  EXPECT_FALSE(blocked.get().has_value());
  EXPECT_FALSE(rx.at_end());  // the sender is still there
}

TEST(RowChannel, RecvManyTakesUpToTheLimit) {
  auto [tx, rx] = row_channel(10);
  ASSERT_EQ(send_rows(tx, numbered_rows(0, 5)), SendStatus::Sent);
  std::vector<Row> out;
  EXPECT_EQ(rx.recv_many(out, 3), 3u);
  // The limit is a cap and not a demand: two rows are left, and the call returns them without
  // waiting for 64.
  EXPECT_EQ(rx.recv_many(out, 64), 2u);
  tx = RowSender();
  EXPECT_EQ(rx.recv_many(out, 64), 0u);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(row_number(out[4]), 4);
}

TEST(RowChannel, RecvManyUntilEndsAtTheDeadlineButTakesQueuedRowsPastIt) {
  auto [tx, rx] = row_channel(10);
  std::vector<Row> out;
  // With no rows and a live sender, the call must last until the deadline, return 0 and leave the
  // stream open.
  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(rx.recv_many_until(out, 5, soon), 0u);
  EXPECT_GE(std::chrono::steady_clock::now(), soon);
  EXPECT_FALSE(rx.at_end());

  ASSERT_EQ(send_rows(tx, numbered_rows(0, 3)), SendStatus::Sent);
  const auto past = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(rx.recv_many_until(out, 2, past), 2u);
  auto late = std::async(std::launch::async, [&tx = tx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tx = RowSender();
  });
  EXPECT_EQ(rx.recv_many_until(out, 5, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 1u);
  late.get();
  // late.get() has made sure that the sender is gone, so this 0 means end of stream, unlike the
  // first one, which meant that the deadline had passed.
  EXPECT_EQ(rx.recv_many_until(out, 5, std::chrono::steady_clock::now() + std::chrono::seconds(30)), 0u);
  EXPECT_TRUE(rx.at_end());
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(row_number(out[2]), 2);
}

TEST(RowChannel, MixedSendAndReceiveSizesKeepEveryRowOnceInOrder) {
  // Lists of 1..70 rows (some larger than the channel) against receives of one row,
  // of 1..100 rows into a fresh or a used list, and without waiting.
  constexpr std::int64_t kRows = 20000;
  auto [tx, rx] = row_channel(64);
  std::thread sender([tx = std::move(tx)]() mutable {
    std::int64_t next = 0;
    // Sizes cycle through 1, 2, up to 70 and back to 1, so lists of 65 to 70 rows exceed the 64
    // slots. The min shortens the last list so that exactly kRows rows are sent.
    for (std::size_t size = 1; next < kRows; size = size % 70 + 1) {
      std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(size), kRows - next);
      ASSERT_EQ(send_rows(tx, numbered_rows(next, n)), SendStatus::Sent);
      next += n;
    }
  });
  std::vector<std::int64_t> got;
  // Some received lists are held to the end: later sends must not reach them.
  std::vector<std::pair<std::vector<Row>, std::vector<std::int64_t>>> held;
  // The step modulo 4 picks the call: 0 takes one row, 1 a batch into an empty list, 2 a batch
  // into a list that already has two rows, 3 tries without waiting.
  for (std::size_t step = 0;; ++step) {
    if (step % 4 == 0) {
      auto row = rx.recv();
      if (!row) break;
      got.push_back(row_number(*row));
    } else if (step % 4 == 3) {
      // An empty try_recv may just have found nothing queued, so it doesn't end the loop; the
      // blocking calls do that.
      if (auto row = rx.try_recv()) got.push_back(row_number(*row));
    } else {
      std::vector<Row> batch;
      if (step % 4 == 2) batch = test::numbered_rows(-5, 2);  // appended after, never replaced
      const std::size_t before = batch.size();
      const std::size_t n = rx.recv_many(batch, step % 100 + 1);
      ASSERT_EQ(batch.size(), before + n);
      if (n == 0) break;
      for (std::size_t i = 0; i < before; ++i) ASSERT_EQ(row_number(batch[i]), -5 + static_cast<std::int64_t>(i));
      std::vector<std::int64_t> numbers;
      for (std::size_t i = before; i < batch.size(); ++i) numbers.push_back(row_number(batch[i]));
      got.insert(got.end(), numbers.begin(), numbers.end());
      // Steps 51, 151 and so on go to try_recv, so lists are held at steps 1, 101, 201 and
      // onwards. Those use a fresh list, where before is 0, which is why rows and numbers have
      // equal sizes in the check after the join.
      if (step % 50 == 1) held.emplace_back(std::move(batch), std::move(numbers));
    }
  }
  sender.join();
  EXPECT_EQ(got, range(0, kRows));
  ASSERT_FALSE(held.empty());
  for (const auto& [rows, numbers] : held) {
    ASSERT_EQ(rows.size(), numbers.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(row_number(rows[i]), numbers[i]);
  }
  EXPECT_EQ(rx.queued(), 0u);
}

TEST(RowChannel, GatheringAWholeInputRegrowsItsListOnlyLogarithmically) {
  // A source sends 1M rows in 256-row lists; the receiver appends everything to one list,
  // as gathering nodes do. Each regrowth copies the whole list, so their count must stay
  // near log2(1M), not near the number of batches.
  constexpr std::int64_t kRows = 1'000'000;
  auto [tx, rx] = row_channel(kRowChannelCapacity);
  std::thread sender([tx = std::move(tx)]() mutable {
    for (std::int64_t next = 0; next < kRows; next += 256) {
      // Default-built rows are enough, since list growth is what counts here. 3906 full lists
      // carry 999,936 rows, and the last one carries the other 64.
      std::vector<Row> batch(static_cast<std::size_t>(std::min<std::int64_t>(256, kRows - next)));
      ASSERT_EQ(send_rows(tx, std::move(batch)), SendStatus::Sent);
    }
  });
  std::vector<Row> all;
  std::size_t regrowths = 0;
  for (;;) {
    const std::size_t capacity = all.capacity();
    if (rx.recv_many(all, kRowChannelCapacity) == 0) break;
    if (all.capacity() != capacity) ++regrowths;
  }
  sender.join();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kRows));
  // 2^20 is 1,048,576, so doubling takes about 20 regrowths; 40 leaves room for a smaller growth
  // factor.
  EXPECT_LE(regrowths, 40u);
}

TEST(RowChannel, PartlyReceivedListStillHoldsItsSlots) {
  auto [tx, rx] = row_channel(4);
  ASSERT_EQ(send_rows(tx, numbered_rows(0, 4)), SendStatus::Sent);
  std::vector<Row> out;
  ASSERT_EQ(rx.recv_many(out, 1), 1u);
  EXPECT_EQ(rx.queued(), 3u);
  // One slot is free: a send of two waits until a second row is taken.
  auto blocked = std::async(std::launch::async, [&tx] { return send_rows(tx, numbered_rows(4, 2)); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_TRUE(rx.recv().has_value());
  EXPECT_EQ(blocked.get(), SendStatus::Sent);
  // Rows 2 and 3 plus the new rows 4 and 5 fill the channel again. The task borrowed tx by
  // reference, so it has to be finished before tx is replaced.
  EXPECT_EQ(rx.queued(), 4u);
  tx = RowSender();
  EXPECT_EQ(drain(rx), range(2, 4));
}

TEST(RowChannel, DiscardOutputAcceptsAndClosedInputEnds) {
  RowSender discard = discard_output();
  EXPECT_EQ(discard.capacity(), 1000u);
  // Five times the capacity goes through with no reader, so a sender that kept its rows queued
  // would block here.
  EXPECT_EQ(send_rows(discard, numbered_rows(0, 5000)), SendStatus::Sent);
  EXPECT_FALSE(discard.is_closed());
  RowReceiver closed = closed_input();
  EXPECT_FALSE(closed.recv().has_value());
  EXPECT_TRUE(closed.at_end());
}

TEST(RowChannel, UnconnectedSenderReportsClosed) {
  RowSender none;
  EXPECT_EQ(none.send(test::numbered_row(1)), SendStatus::Closed);
}

}  // namespace
}  // namespace kx

namespace kx {
namespace row_channel_test {

TEST(RowChannel, WaitAnyReadyWakesOnTheChannelThatGetsARowOrEnds) {
  auto [tx_a, rx_a] = row_channel(4);
  auto [tx_b, rx_b] = row_channel(4);
  // wait_any_ready answers with an index into this list: 0 for a, 1 for b.
  std::vector<RowReceiver*> both{&rx_a, &rx_b};

  auto waiting = std::async(std::launch::async, [&] { return wait_any_ready(both); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  tx_b.send(test::numbered_rows(1, 1).front());
  EXPECT_EQ(waiting.get(), std::optional<std::size_t>(1));
  // The row has to be taken out, or the next wait would find b ready at once.
  EXPECT_TRUE(rx_b.try_recv().has_value());

  waiting = std::async(std::launch::async, [&] { return wait_any_ready(both); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  tx_a = RowSender();  // the first flow ends
  // An ended channel counts as ready too; otherwise a caller could wait for good on a flow with
  // nothing more to come.
  EXPECT_EQ(waiting.get(), std::optional<std::size_t>(0));
  EXPECT_TRUE(rx_a.at_end());

  std::stop_source stop;
  waiting = std::async(std::launch::async, [&] {
    // Channel a has ended and would be reported at once, so this wait takes b alone and the stop
    // is what ends it.
    std::vector<RowReceiver*> only_b{&rx_b};
    return wait_any_ready(only_b, stop.get_token());
  });
  stop.request_stop();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
}  // namespace kx
