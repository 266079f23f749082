#include "platform/terminal_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

// State the signal handler and atexit need; one KeyInput per process.
struct Saved {
  int fd = -1;
  bool have_mode = false;
  termios mode{};
};
Saved g_saved;
int g_stop_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stops = 0;

void RestoreSaved() {
  if (g_saved.have_mode) tcsetattr(g_saved.fd, TCSANOW, &g_saved.mode);
}

void OnStopSignal(int) {
  const int saved_errno = errno;
  g_stops = g_stops + 1;
  if (g_stops > 1) {
    // A second request while the first is still being served: the terminal is put back and the
    // program ends at once.
    RestoreSaved();
    _exit(0);
  }
  const char byte = 1;
  [[maybe_unused]] ssize_t r = write(g_stop_pipe[1], &byte, 1);
  errno = saved_errno;
}

bool IsOpen(int fd) {
  return fcntl(fd, F_GETFD) >= 0;
}

}  // namespace

KeyInput::KeyInput(int fd) : input_fd_(IsOpen(fd) ? fd : -1) {}

KeyInput::~KeyInput() {
  Restore();
}

void KeyInput::CatchStopSignals() {
  if (g_stop_pipe[0] >= 0 || pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void KeyInput::Start() {
  if (input_fd_ >= 0 && isatty(input_fd_) && tcgetattr(input_fd_, &g_saved.mode) == 0) {
    g_saved.fd = input_fd_;
    g_saved.have_mode = true;
    terminal_ = true;
    static bool registered = false;
    if (!registered) {
      std::atexit(RestoreSaved);
      registered = true;
    }
    termios raw = g_saved.mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(input_fd_, TCSANOW, &raw);
  }
}

int KeyInput::stop_fd() {
  return g_stop_pipe[0];
}

int KeyInput::Read(char* out, int max) {
  if (input_fd_ < 0 || max <= 0) return 0;
  ssize_t r;
  do {
    r = read(input_fd_, out, static_cast<size_t>(max));
  } while (r < 0 && errno == EINTR);
  if (r > 0) return static_cast<int>(r);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  input_fd_ = -1;  // end of input: the program runs on without keys
  return 0;
}

bool KeyInput::TakeStop() {
  char buf[16];
  bool any = false;
  while (g_stop_pipe[0] >= 0 && read(g_stop_pipe[0], buf, sizeof buf) > 0) any = true;
  return any;
}

void KeyInput::Restore() {
  if (!terminal_) return;
  RestoreSaved();
  g_saved.have_mode = false;
  terminal_ = false;
}

void KeyInput::WaitKey() {
  if (input_fd_ < 0) return;
  g_stops = 0;  // from here on a stop signal ends the wait, as a key would
  for (;;) {
    pollfd fds[2] = {{input_fd_, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
    int ready = poll(fds, g_stop_pipe[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (fds[1].revents & POLLIN)) return;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c;
      [[maybe_unused]] ssize_t r = read(input_fd_, &c, 1);
      return;
    }
  }
}

}  // namespace platform
