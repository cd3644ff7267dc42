#pragma once

// The datagrams on their way between two endpoints that a fuzz target joins
// in memory (side 0 and side 1), in order each way. The script delivers,
// drops, repeats or alters the next one of a side; what it leaves is
// delivered at the end.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "fuzz_input.h"

namespace fuzz {

class FuzzWire {
 public:
  // Hands a datagram to the endpoint of `side`.
  using Receive = std::function<void(int side, std::span<const uint8_t> datagram)>;

  FuzzWire(size_t max_queued, Receive receive)
      : max_queued_(max_queued), receive_(std::move(receive)) {}

  // What the endpoint of `from` sends (dropped beyond the bound).
  void Queue(int from, std::span<const uint8_t> datagram) {
    if (queues_[from].size() < max_queued_)
      queues_[from].emplace_back(datagram.begin(), datagram.end());
  }
  // The script's wire operations, kinds 0 to 4 (their arguments are read
  // from `input`): 0 and 1 deliver the next datagram from `from`, 2 delivers
  // it altered (two bytes of position, a byte to XOR; `after_alter` may make
  // its checksum right), 3 drops it, 4 delivers it twice. False for any
  // other kind, which is the target's own.
  bool Run(int from, uint8_t kind, FuzzInput& input,
           const std::function<void(std::vector<uint8_t>&)>& after_alter = {}) {
    switch (kind) {
      case 0:
      case 1:
        Deliver(from, 1);
        return true;
      case 2: {
        const uint16_t position = input.TakeU16();
        std::vector<uint8_t>* datagram = Alter(from, position, input.TakeByte());
        if (datagram && after_alter)
          after_alter(*datagram);
        Deliver(from, 1);
        return true;
      }
      case 3:
        Drop(from);
        return true;
      case 4:
        Deliver(from, 2);
        return true;
      default:
        return false;
    }
  }

  // Delivers both ways, in turn, until nothing is on its way (at most
  // `max_rounds` datagrams).
  void Settle(int max_rounds) {
    for (int round = 0; round < max_rounds; ++round) {
      if (queues_[0].empty() && queues_[1].empty())
        return;
      Deliver(round % 2, 1);
    }
  }

 private:
  // XORs a byte of the next datagram from `from` with a nonzero value and
  // returns the datagram (null if there is none or it is empty), so that a
  // checksum can be made right before it goes.
  std::vector<uint8_t>* Alter(int from, uint16_t position, uint8_t change) {
    if (queues_[from].empty() || queues_[from].front().empty())
      return nullptr;
    std::vector<uint8_t>& datagram = queues_[from].front();
    datagram[position % datagram.size()] ^= change | 0x01;
    return &datagram;
  }
  // The next datagram from `from` reaches the other side `copies` times.
  void Deliver(int from, int copies) {
    if (queues_[from].empty())
      return;
    const std::vector<uint8_t> datagram = std::move(queues_[from].front());
    queues_[from].pop_front();
    for (int i = 0; i < copies; ++i)
      receive_(1 - from, datagram);
  }
  void Drop(int from) {
    if (!queues_[from].empty())
      queues_[from].pop_front();
  }

  const size_t max_queued_;
  const Receive receive_;
  std::deque<std::vector<uint8_t>> queues_[2];
};

}  // namespace fuzz
