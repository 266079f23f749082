#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <filesystem>

#include "testkit/process.h"
#include "testkit/slurm_cluster.h"
#include "testkit/sshd_server.h"

namespace testkit {
namespace {

bool Alive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

TEST(SlurmCluster, RunsAJobOnItsNodeAndLeavesNothingBehind) {
  if (const std::string why = SlurmCluster::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  std::string dir;
  {
    SlurmCluster cluster;
    ASSERT_TRUE(cluster.ok()) << cluster.error();
    dir = cluster.dir();
    int status = -1;
    const std::string out = cluster.Tool(
        {"srun", "-N1", "-n1", "-w", cluster.node(), "--", "sh", "-c", "echo up; exit 4"}, &status);
    EXPECT_NE(out.find("up"), std::string::npos) << out;
    EXPECT_EQ(status, 4);
    EXPECT_TRUE(cluster.WaitForNoJobs()) << cluster.Tool({"squeue"});
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(SlurmCluster, TwoRunSideBySide) {
  if (const std::string why = SlurmCluster::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  SlurmCluster a, b;
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(a.conf(), b.conf());
  int status = -1;
  b.Tool({"salloc", "--no-shell", "-J", "only-in-b", "-N1"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(a.Jobs().empty());
  ASSERT_EQ(b.Jobs().size(), 1u);
  EXPECT_EQ(b.Jobs().front().rfind("only-in-b", 0), 0u);
}

TEST(SshdServer, LogsInWithoutAPromptAndEndsWithTheObject) {
  if (const std::string why = SshdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  pid_t sshd_pid = -1;
  {
    SshdServer sshd;
    ASSERT_TRUE(sshd.ok()) << sshd.error();
    std::vector<std::string> args = sshd.client_options();
    args.insert(args.end(), {"-o", "BatchMode=yes", "-p", std::to_string(sshd.port()), "-l", sshd.user(),
                             sshd.host(), "echo logged-in; exit 5"});
    Process ssh("ssh", args);
    EXPECT_TRUE(ssh.WaitFor("logged-in", 20000)) << ssh.output();
    EXPECT_EQ(ssh.Wait(10000), 5);
    FILE* f = fopen((sshd.dir() + "/sshd.pid").c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fscanf(f, "%d", &sshd_pid), 1);
    fclose(f);
    EXPECT_TRUE(Alive(sshd_pid));
  }
  EXPECT_FALSE(Alive(sshd_pid));
}

}  // namespace
}  // namespace testkit
