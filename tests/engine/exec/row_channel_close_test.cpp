/*
 * Checks two ways to end a row channel early from outside. A lease wraps a sender so that revoking
 * it closes all copies at once, while rows already queued can still be read. A ReceiverCloseHandle
 * closes the receiving side, which drops queued rows and makes senders fail. Either one must also
 * wake a thread blocked in send or receive.
 */
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/exec/row_channel.hpp"
#include "exec_test_util.hpp"

namespace kx {
namespace row_channel_close_test {

using test::eventually;
using test::numbered_row;
using test::numbered_rows;
using test::row_number;

TEST(SenderLease, CopiesShareOneCountThatRevokingReleasesAtOnce) {
  auto [tx, rx] = row_channel(10);
  auto [leased, lease] = lease_sender(std::move(tx));
  RowSender copy = leased;
  ASSERT_EQ(leased.send(numbered_row(1)), SendStatus::Sent);
  ASSERT_EQ(copy.send(numbered_row(2)), SendStatus::Sent);
  lease.revoke();
  // Both copies still exist, yet the receiver reaches its end after the queued rows.
  EXPECT_EQ(row_number(*rx.recv()), 1);
  EXPECT_EQ(row_number(*rx.recv()), 2);
  EXPECT_FALSE(rx.recv().has_value());
  // Queued rows survived the revoke, but new ones are refused on each copy, whichever one is used.
  EXPECT_EQ(copy.send(numbered_row(3)), SendStatus::Closed);
  EXPECT_EQ(send_rows(leased, numbered_rows(4, 2)), SendStatus::Closed);
  EXPECT_TRUE(copy.is_closed());
}

TEST(SenderLease, LastCopyGoneReleasesTheCountWithoutRevoking) {
  auto [tx, rx] = row_channel(10);
  auto [leased, lease] = lease_sender(std::move(tx));
  {
    RowSender copy = leased;
    // The count belongs to the copies together: with this one gone, the inner copy still sends.
    // The channel ends when the block drops that last copy.
    leased = RowSender();
    ASSERT_EQ(copy.send(numbered_row(7)), SendStatus::Sent);
  }
  EXPECT_EQ(row_number(*rx.recv()), 7);
  EXPECT_FALSE(rx.recv().has_value());
  lease.revoke();  // nothing left to revoke
}

TEST(SenderLease, OtherSendersOfTheChannelKeepWorking) {
  auto [tx, rx] = row_channel(10);
  // tx is copied here, not moved, so the original keeps a count of its own that the revoke doesn't
  // touch.
  auto [leased, lease] = lease_sender(tx);
  lease.revoke();
  EXPECT_EQ(leased.send(numbered_row(1)), SendStatus::Closed);
  EXPECT_EQ(tx.send(numbered_row(2)), SendStatus::Sent);
  EXPECT_FALSE(rx.at_end());
  tx = RowSender();
  EXPECT_EQ(row_number(*rx.recv()), 2);
  EXPECT_TRUE(rx.at_end());
}

TEST(SenderLease, RevokingWakesASendBlockedOnAFullChannel) {
  auto [tx, rx] = row_channel(1);
  auto [leased, lease] = lease_sender(std::move(tx));
  ASSERT_EQ(leased.send(numbered_row(0)), SendStatus::Sent);
  auto blocked = std::async(std::launch::async, [s = leased] { return s.send(numbered_row(1)); });
  // A pending reservation shows that the send is really waiting for room. Revoking earlier could
  // close the sender before the send began and would not test the wake-up.
  ASSERT_TRUE(eventually([&] { return leased.pending_reservations() == 1; }));
  lease.revoke();
  EXPECT_EQ(blocked.get(), SendStatus::Closed);
  // The woken send must give its reservation back, and row 1 never enters the channel.
  EXPECT_EQ(leased.pending_reservations(), 0u);
  EXPECT_EQ(row_number(*rx.recv()), 0);
}

TEST(SenderLease, RevokingAnOuterLeaseClosesSendersLeasedFromIt) {
  auto [tx, rx] = row_channel(10);
  auto [outer, outer_lease] = lease_sender(std::move(tx));
  auto [inner, inner_lease] = lease_sender(outer);
  // Only inner is left holding on to the outer lease, and the revoke must still reach it through
  // that chain.
  outer = RowSender();
  outer_lease.revoke();
  EXPECT_EQ(inner.send(numbered_row(1)), SendStatus::Closed);
}

TEST(SenderLease, DiscardOutputUnderARevokedLeaseReportsClosed) {
  auto [leased, lease] = lease_sender(discard_output());
  // A discarding output accepts rows without a receiver, so the later Closed can come only from
  // the lease.
  EXPECT_EQ(leased.send(numbered_row(1)), SendStatus::Sent);
  lease.revoke();
  EXPECT_EQ(leased.send(numbered_row(2)), SendStatus::Closed);
}

TEST(ReceiverCloseHandle, WakesABlockedReceiveWithEndOfStream) {
  auto [tx, rx] = row_channel(4);
  ReceiverCloseHandle handle = rx.close_handle();
  auto blocked = std::async(std::launch::async, [&rx = rx] { return rx.recv(); });
  // Yielding makes it likely, not certain, that recv() is already blocked. The result is the same
  // if close() comes first.
  std::this_thread::yield();
  handle.close();
  EXPECT_FALSE(blocked.get().has_value());
  EXPECT_TRUE(rx.at_end());
}

TEST(ReceiverCloseHandle, SendersFailAndQueuedRowsAreDropped) {
  auto [tx, rx] = row_channel(1);
  ASSERT_EQ(tx.send(numbered_row(0)), SendStatus::Sent);
  auto blocked = std::async(std::launch::async, [s = tx] { return s.send(numbered_row(1)); });
  ASSERT_TRUE(eventually([&] { return tx.pending_reservations() == 1; }));
  rx.close_handle().close();
  EXPECT_EQ(blocked.get(), SendStatus::Closed);
  EXPECT_TRUE(tx.is_closed());
  std::vector<Row> got;
  // Row 0 was queued before the close and is gone, unlike after a revoke, where queued rows are
  // still delivered.
  EXPECT_EQ(rx.recv_many(got, 8), 0u);
  EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(ReceiverCloseHandle, OutlivingTheChannelIsHarmless) {
  ReceiverCloseHandle handle;
  {
    auto [tx, rx] = row_channel(1);
    handle = rx.close_handle();
  }
  // Both ends are destroyed by now, so close() finds no channel to act on. A default handle, which
  // never had one, behaves the same.
  handle.close();
  ReceiverCloseHandle().close();
}

}  // namespace
}  // namespace kx
