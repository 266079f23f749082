#include "platform/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace

std::vector<std::string> SplitCommandText(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        word.push_back(c);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string ProgramDirectory(std::string_view program) {
  auto slash = program.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(program.substr(0, slash + 1));
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  // Replaced rather than added after: getenv takes the first entry it finds.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& added : extra) replaced = replaced || name_of(added) == name_of(entry);
    if (!replaced) env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

LaunchResult LaunchProcess(const std::vector<std::string>& words, const LaunchOptions& options) {
  LaunchResult result;
  if (words.empty() || words[0].empty()) {
    result.error = ENOENT;
    return result;
  }

  // A program named with a directory runs in that directory. The word is made absolute first, because
  // the change of directory happens before the program is looked for.
  std::string program = words[0];
  std::string directory;
  if (options.working_dir) {
    directory = *options.working_dir;
  } else if (options.program_directory) {
    directory = ProgramDirectory(program);
    if (!directory.empty() && program[0] != '/') {
      std::string cwd = CurrentDirectory();
      if (cwd.empty()) {
        result.error = errno;
        return result;
      }
      program = cwd + "/" + program;
      directory = cwd + "/" + directory;
    }
  }
  const bool search_path = options.working_dir || directory.empty();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies; the caller's own descriptors stay closed in the child.
  const int targets[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int target = 0; target < 3; ++target) {
    if (targets[target] == kNullFd)
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (targets[target] >= 0)
      posix_spawn_file_actions_adddup2(&actions, targets[target], target);
  }
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = 0;
  if (options.own_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (options.default_signals) {
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  argv.push_back(program.data());
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.env.empty()) {
    env_store = EnvironmentWith(options.env);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  int rc = search_path ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env)
                       : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.pid = pid;
  return result;
}

}  // namespace platform
