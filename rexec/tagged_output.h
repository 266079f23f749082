// The output of started programs, line by line, each line tagged with the program's unit name:
// "[NAME] text\n". A local run starts several units on one server; tagged, their lines can be told
// apart on the server's one stdout. Each child gets a pipe of its own for stdout and stderr, read
// without blocking beside the requests. Not thread-safe: one owner thread.
#pragma once

#include <poll.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rexec {

inline constexpr const char* kTagOutputVariable = "ZENTHRA_REXEC_TAG_OUTPUT";
// A line longer than this is passed on in pieces of this size, each tagged.
inline constexpr size_t kMaxTaggedLine = 4096;

// The unit name a command line carries: its last word (the console appends the unit's name last).
std::string UnitNameOf(std::string_view command_text);

class TaggedOutput {
 public:
  // write gets each finished line, tag and newline included.
  using LineWriter = std::function<void(std::string_view line)>;
  explicit TaggedOutput(LineWriter write);
  ~TaggedOutput();  // passes on what is left, partial lines included
  TaggedOutput(const TaggedOutput&) = delete;
  TaggedOutput& operator=(const TaggedOutput&) = delete;

  // A new pipe whose lines are tagged with name. Returns its write end for the child's stdout and
  // stderr (close-on-exec; the caller closes it once the child is started), or -1 with errno set.
  int Open(const std::string& name);

  // Adds a pollfd (POLLIN) for every open pipe.
  void AppendPollFds(std::vector<pollfd>& fds) const;
  // Reads what the pipe has without blocking and passes on every finished line; at its end (every
  // writer gone, that is the child and whatever it started with the pipe) a partial last line is
  // passed on too and the pipe closed. Unknown descriptors are ignored.
  void OnReadable(int fd);

  size_t open_pipes() const { return streams_.size(); }

 private:
  struct Stream {
    int fd = -1;
    std::string name;
    std::string pending;  // bytes after the last newline
  };
  void Emit(const Stream& stream, std::string_view text);
  void Finish(Stream& stream);

  LineWriter write_;
  std::vector<Stream> streams_;
};

}  // namespace rexec
