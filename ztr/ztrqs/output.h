// The server's console output: a log line is one formatted line and a newline, a print is the text
// exactly as formatted. The text of one step is collected and written out with one write before
// the server waits for anything (the select of its loop, an awaited answer, the final key press),
// so a reader of a pipe sees every line as it happens while the packet path pays for one write per
// step instead of one per line.
#pragma once

namespace ztrqs {

// First argument of every error text that starts with "%s ".
inline constexpr const char kProblem[] = "Huston we've got a problem. ";

// Formats at most 255 characters and writes them with a newline.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the formatted text, adding nothing.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes out everything logged or printed so far.
void FlushOutput();

}  // namespace ztrqs
