#include "bench/framed_peer.h"

#include <sys/socket.h>

#include <cstring>

#include "bench/bench_console.h"
#include "common/framing.h"
#include "platform/spin_wait.h"

using namespace common;

namespace bench {

namespace {

// One whole message read with one blocking receive where it can be, as the unit library reads.
class Reader {
 public:
  Reader(int fd, int spin_us) : fd_(fd), spin_us_(spin_us) {}
  bool Next(Message& m) {
    for (;;) {
      if (used_ >= kHeaderSize) {
        std::memcpy(&m.header, buf_, kHeaderSize);
        const size_t size = WireSize(m.header.len);
        if (m.header.len > kMaxPayload) return false;
        if (used_ >= size) {
          std::memcpy(m.payload, buf_ + kHeaderSize, m.header.len + kTrailerSize);
          used_ -= size;
          std::memmove(buf_, buf_ + size, used_);
          return true;
        }
      }
      if (spin_us_ > 0) platform::SpinUntilReadable(fd_, spin_us_);
      ssize_t r = recv(fd_, buf_ + used_, sizeof buf_ - used_, 0);
      if (r <= 0) return false;
      used_ += static_cast<size_t>(r);
    }
  }

 private:
  int fd_;
  int spin_us_;
  uint8_t buf_[2 * kMaxMessageSize];
  size_t used_ = 0;
};

struct Payload {
  uint32_t kind;
  uint32_t seq;
  int64_t sent_ns;
};
constexpr uint32_t kData = 1, kEnd = 3;

}  // namespace

std::vector<double> FramedPing(int fd, int rounds, int spin_us) {
  Reader in(fd, spin_us);
  std::vector<double> rtt;
  Message m;
  const int warmup = 100;
  for (int i = 0; i < warmup + rounds; ++i) {
    Payload out{kData, static_cast<uint32_t>(i), NowNs()};
    if (!MsgSend(fd, MSG_PACKET, 0, 0x0101, 0x0102, &out, sizeof out) || !in.Next(m)) return {};
    if (i >= warmup) rtt.push_back(static_cast<double>(NowNs() - out.sent_ns) / 1000.0);
  }
  Payload end{kEnd, 0, 0};
  MsgSend(fd, MSG_PACKET, 0, 0x0101, 0x0102, &end, sizeof end);
  return rtt;
}

bool FramedEcho(int fd, int spin_us) {
  Reader in(fd, spin_us);
  Message m;
  while (in.Next(m)) {
    if (m.PayloadAs<uint32_t>() == kEnd) return true;
    if (!MsgSend(fd, MSG_PACKET, 0, m.header.dst, m.header.src, m.payload, m.header.len)) return false;
  }
  return false;
}

}  // namespace bench
