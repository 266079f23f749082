#include "zn/launch/tool_launcher.h"

namespace zn::launch {

ToolLauncher::HelperRun ToolLauncher::RunHelper(const std::vector<std::string>& words, int timeout_ms) const {
  HelperRun run;
  ChildTable helper;
  helper.set_wait_hook(wait_hook_);
  const ChildTable::Spawned spawned = helper.Spawn(words, words.empty() ? std::string() : words.front());
  if (spawned.token == 0) return run;
  const ChildTable::StartWait wait = helper.WaitForStart(spawned.token, "", timeout_ms);
  run.finished = wait.outcome == ChildTable::Outcome::kExited;
  run.exit_code = wait.exit_code;
  run.last_error = wait.last_error;
  return run;  // the table kills a helper that is still running
}

StartResult ToolLauncher::Failed(uint32_t token, const std::string& tool, const ChildTable::StartWait& wait) {
  children_.Discard(token);
  StartResult result;
  if (!wait.last_error.empty())
    result.cause = wait.last_error;
  else if (wait.outcome == ChildTable::Outcome::kExited)
    result.cause =
        tool + " ended with exit code " + std::to_string(wait.exit_code) + " before the unit started";
  else
    result.cause = tool + " did not start the unit in time";
  return result;
}

}  // namespace zn::launch
