#include <getopt.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rexec/runhostsv/runhostsv.h"

namespace rexec::runhostsv {

uint16_t ParsePort(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Reduced as it is read, so long digit strings wrap the way the 16-bit port would.
  uint32_t value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    value = (value * 10 + static_cast<uint32_t>(*p - '0')) % 65536u;
  if (negative) value = (65536u - value) % 65536u;
  return static_cast<uint16_t>(value);
}

bool IsPlainPort(const char* text) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 5) return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return std::atol(text) <= 65535;
}

namespace {

// "--help" and "--version", the two options a user tries first; any other "--word" keeps its old
// meaning (the keyword "-word", unknown, so the dispatcher is tried).
CommandLine::Action LongOption(const char* const* argv) {
  enum { kHelp = 'h', kVersion = 'V' };
  static const option kOptions[] = {{"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  std::vector<char*> words;
  std::vector<std::string> store(argv, argv + 2);
  for (std::string& w : store) words.push_back(w.data());
  words.push_back(nullptr);
  optind = 0;
  opterr = 0;
  // Only the first word is looked at: the rest belong to whatever it names.
  int c = getopt_long(2, words.data(), "+", kOptions, nullptr);
  if (c == kHelp) return CommandLine::Action::kHelp;
  if (c == kVersion) return CommandLine::Action::kVersion;
  return CommandLine::Action::kDispatch;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  if (argc >= 2 && std::strncmp(argv[1], "--", 2) == 0) {
    line.action = LongOption(argv);
    return line;
  }
  if (argc < 2 || (argv[1][0] != '-' && argv[1][0] != '/')) return line;
  const char* keyword = argv[1] + 1;
  if (strcasecmp(keyword, "install") == 0) {
    line.action = CommandLine::Action::kInstall;
  } else if (strcasecmp(keyword, "remove") == 0) {
    line.action = CommandLine::Action::kRemove;
  } else if (strcasecmp(keyword, "go") == 0) {
    line.action = CommandLine::Action::kGo;
    if (argc > 2) {
      line.port = ParsePort(argv[2]);
      line.port_text = argv[2];
      line.port_not_plain = !IsPlainPort(argv[2]);
    }
    if (argc > 3) line.password = std::string(argv[3]).substr(0, kMaxPassword);
  }
  return line;
}

void PrintUsage() {
  std::printf("%s for NT v 1.2\n", kDisplayName);
  std::printf("\n");
  std::printf("%s -install               to install the service\n", kProgramWord);
  std::printf("%s -remove                to remove the service\n", kProgramWord);
  std::printf("%s -go [port] || [port password]  to run as a console app for debugging\n", kProgramWord);
  std::fflush(stdout);
}

void PrintHelp() {
  PrintUsage();
  std::printf(
      "\n"
      "%s --help                  this text\n"
      "%s --version               the version\n"
      "\n"
      "Without arguments it runs as the systemd service that -install writes; -go runs the same\n"
      "server in the foreground. Peers: those in ZENTHRA_REXEC_ALLOW (default 127.0.0.0/8).\n"
      "The service reads ZENTHRA_REXEC_ALLOW and ZENTHRA_REXEC_PORT from /etc/default/zenthra and\n"
      "runs as the user ZENTHRA_REXEC_USER named at -install (default zenthra). Any allowed host\n"
      "may run any command as that user.\n",
      kProgramWord, kProgramWord);
  std::fflush(stdout);
}

uint16_t ServicePortFromEnvironment(std::string* warning) {
  const char* text = std::getenv("ZENTHRA_REXEC_PORT");
  if (text == nullptr || *text == '\0') return rexec::kDefaultPort;
  if (!IsPlainPort(text) || std::atol(text) == 0) {
    if (warning != nullptr)
      *warning = std::string("ZENTHRA_REXEC_PORT='") + text + "' is not a port number (1-65535); using " +
                 std::to_string(rexec::kDefaultPort);
    return rexec::kDefaultPort;
  }
  return static_cast<uint16_t>(std::atol(text));
}

}  // namespace rexec::runhostsv
