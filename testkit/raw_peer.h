// A protocol peer for tests: connects to a queue server on loopback and sends and receives framed
// messages exactly as given, so a test can play a console, a unit, or a misbehaving client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/framing.h"
#include "common/unit_definition.h"

namespace testkit {

class RawPeer {
 public:
  // Connects to 127.0.0.1:port; throws when that fails.
  explicit RawPeer(uint16_t port, int timeout_ms = 3000);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  int fd() const { return fd_; }

  bool Send(uint16_t code, uint16_t src = 0, uint16_t dst = 0, const void* payload = nullptr,
            uint16_t len = 0, uint16_t flags = 0);
  bool SendText(uint16_t code, uint16_t src, uint16_t dst, std::string_view text);  // with zero byte
  bool SendRecord(uint16_t code, uint16_t src, uint16_t dst, const common::UnitDefinition& record);
  bool SendRaw(const void* bytes, size_t n);

  // The next whole message, or nothing when none arrived within timeout_ms.
  std::optional<common::Message> Recv(int timeout_ms = 3000);
  // Receive status of the next read, for tests that expect a close or silence.
  common::RecvResult RecvWithStatus(common::Message& msg, int timeout_ms = 3000);
  // True when the server closed the connection within timeout_ms (nothing more to read).
  bool WaitClosed(int timeout_ms = 3000);

  void Close();

 private:
  int fd_ = -1;
};

// The payload of a message as text up to its first zero byte.
std::string PayloadText(const common::Message& msg);

}  // namespace testkit
