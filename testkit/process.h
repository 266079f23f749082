// Runs a program for a test: arguments, stdin to write, stdout (and stderr) read line by line with a
// time limit. The process leads a process group of its own; it is always ended by its id (with its
// group), at the latest when the object goes away, and dies with the test process even when that
// aborts. The death signal follows the thread that made the object: make it on a thread that
// outlives the process's use.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testkit {

// Path of a program built in this tree (from ZENTHRA_BIN_DIR, set by the test registration).
std::string BinPath(const std::string& name);

// The processes whose command line holds word as one of its arguments (argv[0] included), so a test
// can find what a program it ran started and end it by its id.
std::vector<pid_t> ProcessesWithArgument(const std::string& word);

class Process {
 public:
  struct Options {
    bool merge_stderr = true;                // stderr into the same pipe as stdout
    std::vector<std::string> env;            // NAME=value entries, replacing inherited ones
    std::optional<std::string> working_dir;  // cwd of the child
  };

  Process(const std::string& program, const std::vector<std::string>& args);
  Process(const std::string& program, const std::vector<std::string>& args, const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  bool Write(const std::string& bytes);
  void CloseStdin();

  // The next line of output without its newline, or nothing when none came within timeout_ms or the
  // output ended.
  std::optional<std::string> ReadLine(int timeout_ms = 5000);
  // Reads lines until one contains needle; returns that line. Every line read is kept in output().
  std::optional<std::string> WaitFor(const std::string& needle, int timeout_ms = 5000);
  // Reads whatever arrives within timeout_ms (or until the output ends) into output().
  void Drain(int timeout_ms);
  // Everything read so far, lines joined with newlines (a partial last line included).
  const std::string& output() const { return output_; }

  bool Signal(int sig);
  // The exit status (exit code, or 128 + signal) once the process ended within timeout_ms.
  std::optional<int> Wait(int timeout_ms = 5000);
  // SIGKILL to its process group and reap; does nothing when the process has already been reaped.
  void Kill();
  bool Running();

 private:
  bool FillBuffer(int timeout_ms);

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
  std::string output_;
};

}  // namespace testkit
