// The server's console output: a log line is one formatted line and a newline, a print is the text
// exactly as formatted. Both are written through at once, so a reader of a pipe sees each as it
// happens.
#pragma once

namespace ztrqs {

// First argument of every error text that starts with "%s ".
inline constexpr const char kProblem[] = "Huston we've got a problem. ";

// Formats at most 255 characters and writes them with a newline.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the formatted text, adding nothing.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ztrqs
