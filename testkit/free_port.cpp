#include "testkit/free_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testkit {

// The system hands out ephemeral ports in turn, so the port just released is not given again soon.
// Asked for on every address, as the servers listen: a port one of this host's other addresses holds
// (a test's peer bound to 127.0.0.2, say) would make their bind fail.
uint16_t FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = 0;
  socklen_t sl = sizeof sa;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) < 0) {
    close(fd);
    throw std::runtime_error("bind() failed");
  }
  close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace testkit
