// What runhost95 takes from its command line: the port, and the title that names it.
#pragma once

#include <cstdint>
#include <string>

namespace rexec::runhost95 {

// The arguments left after Qt took its own options, joined by blanks: the text the port is read from.
std::string CommandLineText(int argc, const char* const* argv);

// The port in text, read as a decimal number the way C's atoi reads one (blanks, an optional sign,
// leading digits; reading stops at the first other character) and taken modulo 65536. 0, also for an
// empty or non-numeric text, means the default port 1999.
uint16_t PortFromCommandLine(const std::string& text);

// "Vorod Iverave (PORT)": the main window's caption and the tip of the notification-area icon.
std::string WindowTitle(uint16_t port);

}  // namespace rexec::runhost95
