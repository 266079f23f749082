// The server's console output: a log line is one formatted line and a newline, a print is the text
// exactly as formatted. The text is formatted into the Server's output buffer and written out with
// one write before the server waits (the wait of its loop, the final key press), so a reader of a
// pipe sees every line as it happens while a turn pays for one write, not one per line. The lines
// traced for every message go through Trace*, which --quiet leaves out.
#pragma once

#include <cstddef>

namespace ztrqs {

struct Server;

// First argument of every error text that starts with "%s ".
inline constexpr const char kProblem[] = "Huston we've got a problem. ";

struct Output {
  char pending[16384];
  size_t used = 0;
  bool quiet = false;  // leave out the per-message trace
};

// Formats at most 255 characters and adds a newline.
void LogLine(Server& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text as formatted, adding nothing.
void Print(Server& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same two for the lines of every message: nothing when the trace is quiet.
void TraceLine(Server& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TracePrint(Server& s, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes out everything logged or printed so far.
void FlushOutput(Server& s);

// A text from a peer (a name, a key) as the output shows it: at most n characters, control characters
// masked, so that it can neither start a line of its own nor talk to the operator's terminal. out
// holds n + 1.
const char* Shown(const char* text, size_t n, char* out);
template <size_t N>
const char* Shown(const char (&field)[N], char (&out)[N + 1]) {
  return Shown(field, N, out);
}

}  // namespace ztrqs
