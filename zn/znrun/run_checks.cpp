// znrun's reading of log lines and registered projects.
#include "zn/znrun/run_checks.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fixed_text.h"
#include "zn/core/rexec_client.h"

using namespace common;

namespace zn::znrun {

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

bool IsLiveState(int state) {
  switch (state) {
    case UNIT_NO_SERVER:
    case UNIT_GHOST:
    case UNIT_REXEC_FAILED:
    case UNIT_START_TIMEOUT:
    case UNIT_COMPLETED:
    case UNIT_STOPPED:
      return false;
    default:
      return true;
  }
}

RexecLine ClassifyRexecLine(const std::string& line) {
  RexecLine r;
  if (StartsWith(line, "Execution ")) {
    const bool ok = line.size() > 8 && line.compare(line.size() - 8, 8, " Success") == 0;
    const bool failed = line.size() > 7 && line.compare(line.size() - 7, 7, " Failed") == 0;
    const size_t for_at = line.rfind(" for ");
    if ((ok || failed) && for_at != std::string::npos && for_at >= 10) {
      r.kind = RexecLine::Kind::kExecution;
      r.command = line.substr(10, for_at - 10);
      r.failure = failed;
      return r;
    }
  }
  if (StartsWith(line, "PID:")) {
    char* end = nullptr;
    const unsigned long token = std::strtoul(line.c_str() + 4, &end, 16);
    const std::string rest = end != nullptr ? std::string(end) : std::string();
    const size_t colon = rest.find(": ");
    if (end != line.c_str() + 4 && StartsWith(rest, " ended") && colon != std::string::npos) {
      r.kind = RexecLine::Kind::kEnded;
      r.token = static_cast<uint32_t>(token);
      r.command = rest.substr(colon + 2);
      std::string how = rest.substr(0, colon);  // " ended, exit code 3" or " ended by signal 11 (SIGSEGV)"
      if (StartsWith(how, " ended, ")) {
        r.end = how.substr(8);
      } else if (StartsWith(how, " ended by ")) {
        r.end = how.substr(10);
      }
      int n = 0;
      if (std::sscanf(r.end.c_str(), "exit code %d", &n) == 1 && n >= 0 && n <= 255) r.status = n;
      if (std::sscanf(r.end.c_str(), "signal %d", &n) == 1 && n > 0 && n < 128) r.status = 128 + n;
      r.failure = r.end != "exit code 0";
      return r;
    }
  }
  static const char* const kServerLines[] = {
      "Debugging ",         "use Ctrl+C",     "Running ",           "Zezade Rudadir Ozorazu Started",
      "Allowed peers",      "Stopping ",      "Refused connection", "DestroyProcess()",
      "execute wrong flag", "recv() error",   "ioctl() on sock2",   "accept()",
      "socket() error",     "bind() - error", "listen() error",     "ZENTHRA_REXEC_ALLOW",
  };
  for (const char* prefix : kServerLines) {
    if (StartsWith(line, prefix)) {
      r.kind = RexecLine::Kind::kServer;
      return r;
    }
  }
  return r;
}

bool CommandIsUnit(const std::string& command, const std::string& project, const std::string& unit) {
  const std::string tail = " " + project + " " + unit;
  return command.size() >= tail.size() &&
         command.compare(command.size() - tail.size(), tail.size(), tail) == 0;
}

TaggedLine SplitTag(const std::string& line) {
  TaggedLine t;
  t.text = line;
  if (line.empty() || line[0] != '[') return t;
  size_t close = line.find("] ");
  // An empty line of a unit may come as "[UNIT]" alone.
  if (close == std::string::npos && line.back() == ']') close = line.size() - 1;
  // A unit name is at most 19 characters and holds no blank.
  if (close == std::string::npos || close < 2 || close > 20) return t;
  const std::string unit = line.substr(1, close - 1);
  if (unit.find_first_of(" []") != std::string::npos) return t;
  t.tagged = true;
  t.unit = unit;
  t.text = close + 2 <= line.size() ? line.substr(close + 2) : "";
  return t;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", u);
      out += esc;
    } else if (ch == '\\') {
      out += "\\\\";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace zn::znrun
