/*
 * Tests DatagramBatch::receive against a Unix datagram socket pair, which keeps message
 * boundaries. Each call drains up to kCapacity waiting datagrams without blocking and returns the
 * count, and datagram(i) views the i-th result of that call.
 */
#include "net/DatagramBatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

using streamkit::net::DatagramBatch;

class DatagramBatchTest : public ::testing::Test {
 protected:
  // A fresh socket pair for each test; m_fds[1] sends and m_fds[0] receives.
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, m_fds), 0); }
  void TearDown() override {
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }
  void send(const std::vector<std::uint8_t>& datagram) {
    ASSERT_EQ(::send(m_fds[1], datagram.data(), datagram.size(), 0),
              static_cast<ssize_t>(datagram.size()));
  }
  int receiver() const { return m_fds[0]; }

 private:
  int m_fds[2] = {-1, -1};
};

TEST_F(DatagramBatchTest, ReadsWhatWaitsUpToItsCapacityInOrder) {
  DatagramBatch batch;
  EXPECT_EQ(batch.receive(receiver()), 0u);  // nothing waiting: no blocking either

  const std::size_t total = DatagramBatch::kCapacity + 3;
  // Datagram i has i + 1 octets, all equal to i, so its size and last octet identify its place in
  // the order.
  for (std::size_t i = 0; i < total; ++i) {
    send(std::vector<std::uint8_t>(i + 1, static_cast<std::uint8_t>(i)));
  }
  ASSERT_EQ(batch.receive(receiver()), DatagramBatch::kCapacity);
  for (std::size_t i = 0; i < DatagramBatch::kCapacity; ++i) {
    EXPECT_EQ(batch.datagram(i).size(), i + 1);
    EXPECT_EQ(batch.datagram(i).back(), i);
  }
  ASSERT_EQ(batch.receive(receiver()), 3u);
  // Index 2 of the second batch is datagram kCapacity + 2, whose size is total.
  EXPECT_EQ(batch.datagram(2).size(), total);
  EXPECT_EQ(batch.receive(receiver()), 0u);
}

TEST_F(DatagramBatchTest, EverySlotHoldsTheLargestUdpDatagram) {
  // 65507 octets is the most an IPv4 UDP datagram can carry, and the pattern catches any
  // truncation or misplaced copy.
  std::vector<std::uint8_t> large(65507);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  send({1});
  send(large);
  DatagramBatch batch;
  ASSERT_EQ(batch.receive(receiver()), 2u);
  const auto second = batch.datagram(1);
  EXPECT_EQ(std::vector<std::uint8_t>(second.begin(), second.end()), large);
}

}  // namespace
