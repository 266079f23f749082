#include "testkit/raw_peer.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/net.h"

using namespace common;

namespace testkit {

RawPeer::RawPeer(uint16_t port, int timeout_ms) {
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  int err = 0;
  fd_ = platform::TcpConnect(loopback, port, timeout_ms, &err);
  if (fd_ < 0) throw std::runtime_error("connect to port " + std::to_string(port) + " failed, errno " +
                                        std::to_string(err));
}

RawPeer::~RawPeer() { Close(); }

void RawPeer::Close() {
  platform::CloseSocket(fd_);
}

bool RawPeer::Send(uint16_t code, uint16_t src, uint16_t dst, const void* payload, uint16_t len,
                   uint16_t flags) {
  return MsgSend(fd_, code, flags, src, dst, payload, len);
}

bool RawPeer::SendText(uint16_t code, uint16_t src, uint16_t dst, std::string_view text) {
  std::string with_zero(text);
  with_zero.push_back('\0');
  return Send(code, src, dst, with_zero.data(), static_cast<uint16_t>(with_zero.size()));
}

bool RawPeer::SendRecord(uint16_t code, uint16_t src, uint16_t dst, const UnitDefinition& record) {
  return Send(code, src, dst, &record, sizeof record);
}

bool RawPeer::SendRaw(const void* bytes, size_t n) {
  return send(fd_, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

std::optional<Message> RawPeer::Recv(int timeout_ms) {
  Message msg;
  if (!MsgRecv(fd_, msg, timeout_ms).ok()) return std::nullopt;
  return msg;
}

RecvResult RawPeer::RecvWithStatus(Message& msg, int timeout_ms) { return MsgRecv(fd_, msg, timeout_ms); }

bool RawPeer::WaitClosed(int timeout_ms) {
  Message msg;
  auto r = MsgRecv(fd_, msg, timeout_ms);
  return r.status == common::RecvStatus::kClosed || r.status == common::RecvStatus::kError;
}

std::string PayloadText(const Message& msg) {
  return std::string(reinterpret_cast<const char*>(msg.payload), strnlen(reinterpret_cast<const char*>(msg.payload), msg.header.len));
}

}  // namespace testkit
