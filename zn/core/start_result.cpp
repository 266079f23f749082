// The words for a failed start.
#include "zn/core/start_result.h"

#include <cerrno>
#include <cstring>

#include "zn/launch/host_field.h"

namespace zn::core {

std::string StartCauseText(const StartResult& r, const std::string& host, uint16_t port) {
  const std::string where = host + ":" + std::to_string(port);
  std::string text;
  switch (r.cause) {
    case StartCause::kStarted:
      return "";
    case StartCause::kHostNotFound:
      text = "host name " + host + " not found";
      break;
    case StartCause::kCommandTooLong:
      text = "too long a command line: " + std::to_string(r.command_length) +
             " characters with the queue server's address, port, project and unit name, at most " +
             std::to_string(kMaxCommandText);
      break;
    case StartCause::kNoConnection:
      if (r.error == ECONNREFUSED)
        text = "connection refused by " + where + " (no remote-execute server there)";
      else if (r.error == ETIMEDOUT)
        text = "no answer from " + where;
      else
        text = "no connection to " + where + ": " + std::strerror(r.error);
      break;
    case StartCause::kClosedBeforeReply:
      text = "the remote-execute server " + where +
             " closed the connection without an answer: it may not allow this host (see its "
             "ZENTHRA_REXEC_ALLOW)";
      break;
    case StartCause::kNoReply:
      text = "no reply from the remote-execute server " + where;
      break;
    case StartCause::kLauncherRefused:
      text = std::string(zn::launch::LaunchKindName(zn::launch::ParseHostField(host).kind)) +
             " did not start it";
      break;
    case StartCause::kHubUnreachable:
      return r.text;
    case StartCause::kNotExecuted:
      text = "the remote-execute server " + where +
             " could not start it (is the program on that server's PATH and executable?)";
      break;
  }
  if (!r.text.empty()) text += ": " + r.text;
  return text;
}

}  // namespace zn::core
