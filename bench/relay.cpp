// zenthra-bench-relay: the least a hub can do. It takes two connections and forwards each whole
// message from one to the other (read it whole, then send it), one thread, one poll loop. The round
// trip through it is the floor that the queue server is measured against.
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/framing.h"
#include "platform/net.h"

using namespace common;

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--port") != 0) {
    std::fprintf(stderr, "usage: zenthra-bench-relay --port N\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  int err = 0;
  platform::ListenStep step;
  int listen_fd = platform::TcpListen(static_cast<uint16_t>(std::atoi(argv[2])), 4, &step, &err);
  if (listen_fd < 0) {
    std::fprintf(stderr, "zenthra-bench-relay: cannot listen on port %s, error %d\n", argv[2], err);
    return 1;
  }
  std::printf("relay listening on port %u\n", platform::LocalPort(listen_fd));
  std::fflush(stdout);
  Message msg;
  for (;;) {
    // One pair at a time; when either side leaves, the next pair is taken.
    int fds[2] = {-1, -1};
    for (int& fd : fds) {
      while ((fd = platform::TcpAccept(listen_fd, nullptr, nullptr, &err)) < 0) {
      }
    }
    bool open = true;
    while (open) {
      pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        if (!MsgRecv(fds[i], msg).ok()) {
          open = false;
          break;
        }
        MsgSend(fds[1 - i], msg.header.code, msg.header.flags, msg.header.src, msg.header.dst, msg.payload,
                msg.header.len);
      }
    }
    platform::CloseSocket(fds[0]);
    platform::CloseSocket(fds[1]);
  }
}
