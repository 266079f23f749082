#include "rexec/runhost95/command_line.h"

#include <cctype>

#include "rexec/connection.h"

namespace rexec::runhost95 {

std::string CommandLineText(int argc, const char* const* argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  return text;
}

uint16_t PortFromCommandLine(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Reduced as it is read, so a long digit string wraps the way the 16-bit port would.
  uint32_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
    value = (value * 10 + static_cast<uint32_t>(text[i] - '0')) % 65536u;
  if (negative) value = (65536u - value) % 65536u;
  return value == 0 ? rexec::kDefaultPort : static_cast<uint16_t>(value);
}

std::string WindowTitle(uint16_t port) {
  return "Vorod Iverave (" + std::to_string(port) + ")";
}

}  // namespace rexec::runhost95
