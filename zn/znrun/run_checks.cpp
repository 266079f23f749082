// znrun's reading of log lines and registered projects.
#include "zn/znrun/run_checks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fixed_text.h"
#include "zn/core/rexec_client.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

}  // namespace

std::string StartFailureCause(const std::vector<std::string>& lines, const std::string& host, uint16_t port) {
  const std::string where = host + ":" + std::to_string(port);
  for (const std::string& line : lines) {
    if (StartsWith(line, "Cannot resolve address")) return "host name " + host + " not found";
    if (StartsWith(line, "rexec: command text of")) {
      const long n = std::strtol(line.c_str() + std::strlen("rexec: command text of "), nullptr, 10);
      return "too long a command line: " + std::to_string(n) +
             " characters with the queue server's address, port, project and unit name, at most " +
             std::to_string(kMaxCommandText);
    }
    if (StartsWith(line, "connect() error=")) {
      const int e = std::atoi(line.c_str() + std::strlen("connect() error="));
      if (e == ECONNREFUSED) return "connection refused by " + where + " (no remote-execute server there)";
      if (e == ETIMEDOUT) return "no answer from " + where;
      return "no connection to " + where + ": " + std::strerror(e);
    }
    if (StartsWith(line, "recv() error")) return "no reply from the remote-execute server " + where;
    if (StartsWith(line, "error: could not execute")) {
      return "the remote-execute server " + where +
             " could not start it (is the program on that server's PATH and executable?)";
    }
  }
  return "the start failed";
}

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

std::vector<std::string> ProjectDifferences(const Project& file, const Project& registered) {
  std::vector<std::string> out;
  for (int i = 0; i < file.count; ++i) {
    const UnitDefinition& f = file.units[i];
    const std::string name = FieldText(f.name);
    const UnitDefinition* r = nullptr;
    for (int j = 0; j < registered.count && r == nullptr; ++j)
      if (FieldText(registered.units[j].name) == name) r = &registered.units[j];
    if (r == nullptr) {
      out.push_back(name + ": not in the registered project");
      continue;
    }
    const auto differs = [&](const std::string& what, const std::string& theirs, const std::string& ours) {
      if (theirs != ours)
        out.push_back(name + ": " + what + " " + theirs + " registered, " + ours + " in the file");
    };
    differs("unit ID", std::to_string(r->unit_id), std::to_string(f.unit_id));
    differs("host", FieldText(r->host) + ":" + std::to_string(r->port),
            FieldText(f.host) + ":" + std::to_string(f.port));
    differs("command line", Quoted(FieldText(r->command_line)), Quoted(FieldText(f.command_line)));
  }
  for (int j = 0; j < registered.count; ++j) {
    const std::string name = FieldText(registered.units[j].name);
    bool in_file = false;
    for (int i = 0; i < file.count && !in_file; ++i) in_file = FieldText(file.units[i].name) == name;
    if (!in_file) out.push_back(name + ": registered, but not in the file");
  }
  return out;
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
