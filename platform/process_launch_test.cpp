#include "platform/process_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(SplitCommandText, BlanksSeparateQuotesGroup) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"  prog  a\tb  ", {"prog", "a", "b"}},
      {"prog \"two words\" c", {"prog", "two words", "c"}},
      {"prog \"\" x", {"prog", "", "x"}},
      {"prog a\"b c\"d", {"prog", "ab cd"}},
      {"prog \"open to the end", {"prog", "open to the end"}},
      {"prog $HOME *.txt a;b `x` \\n", {"prog", "$HOME", "*.txt", "a;b", "`x`", "\\n"}},
      {"\"/opt/my units/sim\" 10.0.0.1 2001 P U", {"/opt/my units/sim", "10.0.0.1", "2001", "P", "U"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandText(c.text), c.words) << c.text;
}

TEST(ProgramDirectory, DirectoryOfTheProgramWordOnly) {
  struct Case {
    const char* program;
    const char* directory;
  };
  for (const Case& c : {Case{"/opt/units/sim", "/opt/units/"}, Case{"sim", ""}, Case{"./sim", "./"},
                        Case{"units/sim", "units/"}, Case{"/sim", "/"}, Case{"", ""}}) {
    EXPECT_EQ(platform::ProgramDirectory(c.program), c.directory) << c.program;
  }
}

// Reads what the child writes until it closes its end; bounded by poll timeouts.
std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  for (int turns = 0; turns < 100; ++turns) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// What a front end and a test harness need: their own pipes, a group of its own (not a session), an
// environment entry that replaces an inherited one, a working directory, stderr away.
TEST(LaunchProcess, OptionsSetGroupEnvironmentDescriptorsAndDirectory) {
  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  platform::LaunchOptions options;
  options.own_session = false;
  options.own_group = true;
  options.stdin_fd = in_pipe[0];
  options.stdout_fd = out_pipe[1];
  options.stderr_fd = platform::kNullFd;
  options.env = {"HOME=/launch-home", "ZENTHRA_LAUNCH_EXTRA=yes"};
  options.working_dir = "/tmp";
  const std::string script =
      "read line; echo $(cut -d' ' -f5,6 /proc/$$/stat) $(env | grep -c '^HOME=') $HOME $ZENTHRA_LAUNCH_EXTRA"
      " $(pwd) $line; echo hidden >&2";
  platform::LaunchResult launched = platform::LaunchProcess({"sh", "-c", script}, options);
  close(in_pipe[0]);
  close(out_pipe[1]);
  ASSERT_GT(launched.pid, 0) << launched.error;
  ASSERT_EQ(write(in_pipe[1], "fed\n", 4), 4);
  close(in_pipe[1]);
  const std::string text = ReadAll(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(launched.pid, &status, 0), launched.pid);

  std::istringstream in(text);
  pid_t group = 0, session = 0;
  std::string home_count, home, extra, cwd, line, more;
  in >> group >> session >> home_count >> home >> extra >> cwd >> line;
  EXPECT_EQ(group, launched.pid);
  EXPECT_EQ(session, getsid(0)) << "a group of its own, in the caller's session";
  EXPECT_EQ(home_count, "1") << "replaced, not added beside the inherited one";
  EXPECT_EQ(home, "/launch-home");
  EXPECT_EQ(extra, "yes");
  EXPECT_EQ(cwd, "/tmp");
  EXPECT_EQ(line, "fed");
  EXPECT_FALSE(in >> more) << "stderr went to /dev/null: " << text;
}

TEST(LaunchProcess, EnvironmentWithReplacesByName) {
  setenv("ZENTHRA_LAUNCH_A", "old", 1);
  const std::vector<std::string> env =
      platform::EnvironmentWith({"ZENTHRA_LAUNCH_A=new", "ZENTHRA_LAUNCH_B=b"});
  unsetenv("ZENTHRA_LAUNCH_A");
  EXPECT_EQ(std::count(env.begin(), env.end(), "ZENTHRA_LAUNCH_A=new"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "ZENTHRA_LAUNCH_A=old"), 0);
  EXPECT_EQ(std::count(env.begin(), env.end(), "ZENTHRA_LAUNCH_B=b"), 1);
}

}  // namespace
