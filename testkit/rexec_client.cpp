#include "testkit/rexec_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/rexec_request.h"
#include "platform/net.h"

using namespace common;

namespace testkit {

std::string RexecStartRequest(const std::string& command_text) {
  const std::vector<uint8_t> bytes = EncodeStartRequest(command_text);
  return std::string(bytes.begin(), bytes.end());
}

std::string RexecKillRequest(uint32_t token) {
  const std::vector<uint8_t> bytes = EncodeKillRequest(token);
  return std::string(bytes.begin(), bytes.end());
}

RexecExchangeResult RexecExchange(const std::string& host, uint16_t port, const std::string& request,
                                  bool shutdown_write, int timeout_ms) {
  RexecExchangeResult result;
  in_addr address{};
  if (!platform::ResolveHost(host, &address, nullptr)) return result;
  int fd = platform::TcpConnect(address, port, timeout_ms, nullptr);
  if (fd < 0) return result;
  result.connected = true;
  size_t done = 0;
  while (done < request.size()) {
    ssize_t w = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  if (shutdown_write) shutdown(fd, SHUT_WR);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t buf[64];
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      result.closed = true;  // an orderly close, or a reset: either way the server is done with us
      break;
    }
    result.reply.insert(result.reply.end(), buf, buf + r);
  }
  close(fd);
  return result;
}

std::optional<uint32_t> DecodeRexecReply(const std::vector<uint8_t>& reply) {
  if (reply.size() != kRexecReplyBytes) return std::nullopt;
  return DecodeReply(reply.data());
}

std::optional<uint32_t> RexecStart(uint16_t port, const std::string& command_text, const std::string& host) {
  return DecodeRexecReply(RexecExchange(host, port, RexecStartRequest(command_text)).reply);
}

std::optional<uint32_t> RexecKill(uint16_t port, uint32_t token, const std::string& host) {
  return DecodeRexecReply(RexecExchange(host, port, RexecKillRequest(token)).reply);
}

bool WaitNoChildren(int pid, int timeout_ms) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in(path);
    std::string children;
    if (!in || !std::getline(in, children) || children.find_first_not_of(' ') == std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testkit
