#include "zn/launch/ssh_launcher.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "zn/launch/start_script.h"

namespace zn::launch {
namespace {

bool AllDigits(const std::string& text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<std::string> SshLauncher::SshWords(const StartRequest& request,
                                               const std::string& remote_command) const {
  std::vector<std::string> words{options_.ssh};
  words.insert(words.end(), options_.ssh_options.begin(), options_.ssh_options.end());
  words.insert(words.end(),
               {"-o", "BatchMode=yes", "-o", "ConnectTimeout=" + std::to_string(options_.connect_timeout_s),
                "-p", std::to_string(request.port == 0 ? 22 : request.port)});
  if (!request.user.empty()) {
    words.push_back("-l");
    words.push_back(request.user);
  }
  words.insert(words.end(), {"--", request.target, remote_command});
  return words;
}

StartResult SshLauncher::Start(const StartRequest& request) {
  if (request.words.empty()) return {false, 0, "the unit has no command line", EINVAL};
  // A host or user that begins with '-' would be read by ssh as an option of its own.
  if (request.target.empty() || request.target.front() == '-')
    return {false, 0, "no usable host after ssh: (\"" + request.target + "\")", EINVAL};
  if (!request.user.empty() && request.user.front() == '-')
    return {false, 0, "user name \"" + request.user + "\" is not usable for ssh", EINVAL};
  for (auto it = started_.begin(); it != started_.end();)
    it = children_.Has(it->first) ? std::next(it) : started_.erase(it);

  const ChildTable::Spawned spawned =
      children_.Spawn(SshWords(request, StartScriptForWords(request.words)), request.unit);
  if (spawned.token == 0)
    return {false, 0, "cannot start " + options_.ssh + ": " + std::strerror(spawned.error), spawned.error};
  const ChildTable::StartWait wait = children_.WaitForStart(spawned.token, "", options_.start_timeout_ms);
  if (wait.outcome != ChildTable::Outcome::kStarted || !AllDigits(wait.marker_value))
    return Failed(spawned.token, "ssh", wait);
  started_[spawned.token] = request;
  return {true, spawned.token, "", 0};
}

bool SshLauncher::Kill(uint32_t token) {
  auto it = started_.find(token);
  if (it == started_.end() || !children_.Has(token)) return false;
  const std::string pid = children_.MarkerValue(token);
  // The unit leads its own process group when sshd runs it without a terminal; where it does not,
  // the process alone is killed.
  const HelperRun remote =
      RunHelper(SshWords(it->second, "kill -KILL -- -" + pid + " 2>/dev/null || kill -KILL " + pid),
                options_.helper_timeout_ms);
  const bool local = children_.Signal(token, SIGKILL);
  started_.erase(it);
  return (remote.finished && remote.exit_code == 0) || local;
}

}  // namespace zn::launch
