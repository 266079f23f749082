// Single-key input from standard input for a program that waits in select: a terminal is put in
// non-canonical mode without echo and restored on every way out (normal return, exit, SIGINT,
// SIGTERM); bytes from a pipe count as keys too; at end of input the descriptor is no longer
// offered. SIGINT and SIGTERM become a stop request that the same select sees.
#pragma once

namespace platform {

class KeyInput {
 public:
  // fd is the input to watch (standard input in the program, a pty in tests).
  explicit KeyInput(int fd = 0);
  ~KeyInput();  // restores the terminal
  KeyInput(const KeyInput&) = delete;
  KeyInput& operator=(const KeyInput&) = delete;

  // Saves and changes the terminal mode when fd is a terminal. Only one KeyInput may be started in
  // a process.
  void Start();
  // Turns SIGINT and SIGTERM into a stop request on stop_fd(); a second one while the first is
  // served restores the terminal and ends the process at once.
  static void CatchStopSignals();

  // The descriptor to watch for keys; -1 once the input has ended (or when there is none).
  int input_fd() const { return input_fd_; }
  // Readable once SIGINT or SIGTERM has arrived; -1 unless CatchStopSignals was called.
  static int stop_fd();
  bool is_terminal() const { return terminal_; }

  // Reads the keys that are waiting (call after select found input_fd readable) into out; returns
  // how many. At end of input (or on a read error) input_fd() becomes -1.
  int Read(char* out, int max);
  // True (once per signal) when a stop signal has arrived; call after select found stop_fd readable.
  bool TakeStop();

  // Puts the terminal back as it was. Safe to call more than once.
  void Restore();
  // Blocks until one key is pressed, a stop signal arrives or the input ends.
  void WaitKey();

 private:
  int input_fd_;
  bool terminal_ = false;
};

}  // namespace platform
