// Ports for a test's servers from below the range the system hands out for outgoing connections and
// for binds to port 0, so that no connection or listener of a test running beside it can take one
// between its choice and its use.
#pragma once

#include <cstdint>

namespace testkit {

// The first of count consecutive ports that nothing is bound to now, below the ephemeral range.
uint16_t PortsBelowEphemeralRange(int count = 1);

// A block of up to kPortBlockSize consecutive ports held for this object's life against every other
// PortBlock on the machine, in every test process. A free block is no reservation: a server that
// binds its ports one by one, seconds after the choice (a private Slurm), could otherwise find one
// taken by another test's daemon, or its ports taken by another's tools that bind wherever they may
// in a range that overlaps. The blocks lie below the ports that PortsBelowEphemeralRange and the
// programs' own free-port choice pick from, so no single port chosen beside them lands inside one.
// The hold is an flock on a lock file of the block's own, which the system drops when the process
// ends however it ends.
class PortBlock {
 public:
  static constexpr int kPortBlockSize = 64;
  // first() is 0 when no block was free.
  explicit PortBlock(int count);
  ~PortBlock();
  PortBlock(const PortBlock&) = delete;
  PortBlock& operator=(const PortBlock&) = delete;

  uint16_t first() const { return first_; }

 private:
  uint16_t first_ = 0;
  int lock_fd_ = -1;
};

}  // namespace testkit
