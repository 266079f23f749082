#include "zn/launch/srun_launcher.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "zn/launch/start_script.h"

namespace zn::launch {
namespace {

// srun's own line for a job that waits for resources: accepted, even though nothing runs yet.
constexpr const char* kQueuedText = "queued and waiting for resources";

std::string JobName(const StartRequest& request) {
  return request.project + "." + request.unit;
}

std::string UserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
}

}  // namespace

std::vector<std::string> SrunLauncher::SrunWords(const std::string& srun, const StartRequest& request) {
  std::vector<std::string> words{srun, "--input=none", "-N1", "-n1", "-J", JobName(request)};
  if (!request.target.empty()) {
    words.push_back("-w");
    words.push_back(request.target);
  }
  words.insert(words.end(), {"--", "/bin/sh", "-c", StartScriptForArguments(), "zenthra-unit"});
  words.insert(words.end(), request.words.begin(), request.words.end());
  return words;
}

StartResult SrunLauncher::Start(const StartRequest& request) {
  if (request.words.empty()) return {false, 0, "the unit has no command line", EINVAL};
  for (auto it = job_names_.begin(); it != job_names_.end();)
    it = children_.Has(it->first) ? std::next(it) : job_names_.erase(it);
  const ChildTable::Spawned spawned = children_.Spawn(SrunWords(options_.srun, request), request.unit);
  if (spawned.token == 0)
    return {false, 0, "cannot start " + options_.srun + ": " + std::strerror(spawned.error), spawned.error};
  const ChildTable::StartWait wait =
      children_.WaitForStart(spawned.token, kQueuedText, options_.start_timeout_ms);
  if (wait.outcome == ChildTable::Outcome::kExited) return Failed(spawned.token, "srun", wait);
  job_names_[spawned.token] = JobName(request);
  return {true, spawned.token, "", 0};
}

bool SrunLauncher::Kill(uint32_t token) {
  auto job = job_names_.find(token);
  if (job == job_names_.end() || !children_.Has(token)) return false;
  const bool signalled = children_.Signal(token, SIGKILL);
  // Only this user's jobs: a console run by root must not cancel another user's job of that name.
  RunHelper({options_.scancel, "--name=" + job->second, "--state=PENDING", "--user=" + UserName()},
            options_.helper_timeout_ms);
  job_names_.erase(job);
  return signalled;
}

}  // namespace zn::launch
