// Test helper: rexec_send PORT COMMAND sends one start request to 127.0.0.1:PORT as the console does
// and prints "reply N" with the value answered, or "no reply" when the server closed without one. A
// separate program, so a test can run the peer as another user.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "testkit/rexec_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: rexec_send PORT COMMAND\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const testkit::RexecExchangeResult result =
      testkit::RexecExchange("127.0.0.1", port, testkit::RexecStartRequest(argv[2]), false, 5000);
  if (!result.connected) {
    std::printf("not connected\n");
    return 1;
  }
  const std::optional<uint32_t> value = testkit::DecodeRexecReply(result.reply);
  if (value)
    std::printf("reply %u\n", *value);
  else
    std::printf("no reply\n");
  return 0;
}
