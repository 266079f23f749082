#include "rexec/tagged_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_launch.h"
#include "rexec/log_sink.h"

namespace rexec {

std::string UnitNameOf(std::string_view command_text) {
  const std::vector<std::string> words = platform::SplitCommandText(command_text);
  // Made printable, so a name cannot carry terminal escapes onto the reader's screen.
  return words.empty() ? std::string() : Printable(words.back());
}

TaggedOutput::TaggedOutput(LineWriter write) : write_(std::move(write)) {}

TaggedOutput::~TaggedOutput() {
  for (Stream& s : streams_) Finish(s);
}

int TaggedOutput::Open(const std::string& name) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  const int flags = fcntl(ends[0], F_GETFL);
  if (flags < 0 || fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) {
    const int e = errno;
    close(ends[0]);
    close(ends[1]);
    errno = e;
    return -1;
  }
  streams_.push_back(Stream{ends[0], name, {}});
  return ends[1];
}

void TaggedOutput::AppendPollFds(std::vector<pollfd>& fds) const {
  for (const Stream& s : streams_) fds.push_back({s.fd, POLLIN, 0});
}

void TaggedOutput::Emit(const Stream& stream, std::string_view text) {
  std::string line;
  line.reserve(stream.name.size() + text.size() + 4);
  line += '[';
  line += stream.name;
  line += "] ";
  line += text;
  line += '\n';
  write_(line);
}

void TaggedOutput::Finish(Stream& stream) {
  if (!stream.pending.empty()) Emit(stream, stream.pending);
  stream.pending.clear();
  if (stream.fd >= 0) close(stream.fd);
  stream.fd = -1;
}

void TaggedOutput::OnReadable(int fd) {
  auto it = streams_.begin();
  while (it != streams_.end() && it->fd != fd) ++it;
  if (it == streams_.end()) return;
  Stream& stream = *it;
  bool ended = false;
  // Bounded, so a child that writes without pause cannot keep the loop from the others.
  for (int reads = 0; reads < 16; ++reads) {
    char buffer[4096];
    const ssize_t n = read(stream.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      ended = true;
      break;
    }
    stream.pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (;;) {
      const size_t newline = stream.pending.find('\n', start);
      if (newline == std::string::npos) break;
      Emit(stream, std::string_view(stream.pending).substr(start, newline - start));
      start = newline + 1;
    }
    stream.pending.erase(0, start);
    while (stream.pending.size() >= kMaxTaggedLine) {
      Emit(stream, std::string_view(stream.pending).substr(0, kMaxTaggedLine));
      stream.pending.erase(0, kMaxTaggedLine);
    }
  }
  if (!ended) return;
  Finish(stream);
  streams_.erase(it);
}

}  // namespace rexec
