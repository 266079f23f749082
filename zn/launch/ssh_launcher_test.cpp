#include "zn/launch/ssh_launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testkit/free_port.h"
#include "testkit/sshd_server.h"
#include "zn/launch/launch_testing.h"

namespace zn::launch {
namespace {

// Gone, or a zombie its parent has not reaped yet: either way it runs no more.
bool Ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && text.compare(paren + 2, 1, "Z") == 0;
}

class SshLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testkit::SshdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
    sshd_ = std::make_unique<testkit::SshdServer>();
    ASSERT_TRUE(sshd_->ok()) << sshd_->error();
    SshLauncher::Options options;
    options.ssh_options = sshd_->client_options();
    launcher_ = std::make_unique<SshLauncher>(options);
  }

  StartRequest Unit(const std::string& name, std::vector<std::string> words) {
    return {std::move(words), "P1", name, sshd_->host(), sshd_->port(), sshd_->user()};
  }
  std::vector<std::string> Lines(uint32_t token) { return sink_.lines[token]; }

  std::unique_ptr<testkit::SshdServer> sshd_;
  std::unique_ptr<SshLauncher> launcher_;
  RecordingSink sink_;
};

TEST_F(SshLauncherTest, WordsArriveIntactOutputIsTaggedAndTheExitCodeIsTheUnits) {
  const StartResult r =
      launcher_->Start(Unit("U1", {"sh", "-c", "echo \"$1\"; echo err >&2; exit 3", "x", "it's $(a) `b`"}));
  ASSERT_TRUE(r.ok) << r.cause;
  ASSERT_TRUE(Pump(*launcher_, sink_, [&] { return sink_.ended.count(r.token) > 0; }));
  EXPECT_EQ(sink_.ended[r.token], 3);
  const auto lines = Lines(r.token);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[U1] it's $(a) `b`"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[U1] err"), lines.end());
}

TEST_F(SshLauncherTest, KillLeavesNoRemoteProcess) {
  const StartResult r = launcher_->Start(Unit("U2", {"sh", "-c", "sleep 300 & echo pids $$ $!; wait"}));
  ASSERT_TRUE(r.ok) << r.cause;
  ASSERT_TRUE(Pump(*launcher_, sink_, [&] { return !Lines(r.token).empty(); }));
  std::istringstream pids(Lines(r.token).front().substr(std::string("[U2] pids ").size()));
  std::string unit_pid, child_pid;
  pids >> unit_pid >> child_pid;
  ASSERT_FALSE(Ended(unit_pid));
  ASSERT_FALSE(Ended(child_pid));

  EXPECT_TRUE(launcher_->Kill(r.token));
  ASSERT_TRUE(Pump(*launcher_, sink_, [&] { return sink_.ended.count(r.token) > 0; }));
  EXPECT_TRUE(Ended(unit_pid));
  // The unit's own children go with it: it leads its process group.
  for (int i = 0; i < 100 && !Ended(child_pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Ended(child_pid));
  EXPECT_FALSE(launcher_->Kill(r.token));
}

TEST_F(SshLauncherTest, ARefusedStartGivesSshsOwnReason) {
  std::ofstream(sshd_->dir() + "/no_identity") << "Host *\n  IdentityFile /dev/null\n  IdentitiesOnly yes\n"
                                               << "  UserKnownHostsFile " << sshd_->dir() << "/known_hosts\n";
  struct Case {
    std::vector<std::string> ssh_options;
    uint16_t port;
    std::string host;
    std::vector<std::string> words;
    const char* cause;
  } cases[] = {
      {{"-F", sshd_->dir() + "/no_identity"}, sshd_->port(), sshd_->host(), {"true"}, "Permission denied"},
      {sshd_->client_options(), testkit::FreePort(), sshd_->host(), {"true"}, "Connection refused"},
      {sshd_->client_options(), sshd_->port(), sshd_->host(), {"/nonexistent/unit"}, "no such program"},
      {sshd_->client_options(), sshd_->port(), "-oProxyCommand=touch /tmp/x", {"true"}, "no usable host"},
      {sshd_->client_options(), sshd_->port(), "", {"true"}, "no usable host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    SshLauncher::Options options;
    options.ssh_options = c.ssh_options;
    SshLauncher launcher(options);
    StartRequest request = Unit("U3", c.words);
    request.port = c.port;
    request.target = c.host;
    const StartResult r = launcher.Start(request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.token, 0u);
    EXPECT_NE(r.cause.find(c.cause), std::string::npos) << r.cause;
    EXPECT_EQ(launcher.Running(), 0u);
  }
}

}  // namespace
}  // namespace zn::launch
