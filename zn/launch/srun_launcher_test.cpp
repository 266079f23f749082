#include "zn/launch/srun_launcher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "testkit/slurm_cluster.h"
#include "zn/launch/launch_testing.h"

namespace zn::launch {
namespace {

class SrunLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = testkit::SlurmCluster::SkipReason(); !why.empty()) GTEST_SKIP() << why;
    cluster_ = std::make_unique<testkit::SlurmCluster>();
    ASSERT_TRUE(cluster_->ok()) << cluster_->error();
    cluster_->Export();  // the launcher passes its environment on to srun
  }
  void TearDown() override { unsetenv("SLURM_CONF"); }

  StartRequest Unit(const std::string& name, std::vector<std::string> words) {
    return {std::move(words), "P1", name, cluster_->node(), 0, ""};
  }

  std::unique_ptr<testkit::SlurmCluster> cluster_;
  SrunLauncher launcher_;
  RecordingSink sink_;
};

TEST_F(SrunLauncherTest, OutputIsTaggedAndTheExitCodeIsTheUnits) {
  const StartResult r = launcher_.Start(Unit("U1", {"sh", "-c", "echo hi; echo oops >&2; exit 3"}));
  ASSERT_TRUE(r.ok) << r.cause;
  EXPECT_NE(r.token, 0u);
  ASSERT_TRUE(Pump(launcher_, sink_, [&] { return sink_.ended.count(r.token) > 0; }));
  EXPECT_EQ(sink_.ended[r.token], 3);
  const auto& lines = sink_.lines[r.token];
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[U1] hi"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[U1] oops"), lines.end());
  EXPECT_EQ(launcher_.Running(), 0u);
  EXPECT_TRUE(cluster_->WaitForNoJobs()) << cluster_->Tool({"squeue"});
}

TEST_F(SrunLauncherTest, ARefusedStartGivesSrunsOwnReason) {
  struct Case {
    const char* node;
    std::vector<std::string> words;
    const char* cause;
  } cases[] = {
      {"nosuchnode", {"true"}, "Invalid node name"},
      {nullptr, {"/nonexistent/unit"}, "cannot start /nonexistent/unit: no such program"},
  };
  for (const Case& c : cases) {
    StartRequest request = Unit("U2", c.words);
    if (c.node != nullptr) request.target = c.node;
    const StartResult r = launcher_.Start(request);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.token, 0u);
    EXPECT_NE(r.cause.find(c.cause), std::string::npos) << r.cause;
  }
  SrunLauncher missing(SrunLauncher::Options{"/nonexistent/srun"});
  const StartResult r = missing.Start(Unit("U3", {"true"}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_EQ(launcher_.Running(), 0u);
}

TEST_F(SrunLauncherTest, KillOfARunningUnitEndsItsStep) {
  const StartResult r = launcher_.Start(Unit("U4", {"sleep", "300"}));
  ASSERT_TRUE(r.ok) << r.cause;
  EXPECT_TRUE(launcher_.Kill(r.token));
  EXPECT_FALSE(launcher_.Kill(r.token + 1000));
  ASSERT_TRUE(Pump(launcher_, sink_, [&] { return sink_.ended.count(r.token) > 0; }));
  EXPECT_EQ(sink_.ended[r.token], 128 + SIGKILL);
  EXPECT_TRUE(cluster_->WaitForNoJobs()) << cluster_->Tool({"squeue"});
}

TEST_F(SrunLauncherTest, KillOfAQueuedUnitLeavesNothingQueued) {
  // The node's two CPUs are taken, so the unit's job waits.
  int status = -1;
  cluster_->Tool({"salloc", "--no-shell", "-J", "hold", "-n2"}, &status);
  ASSERT_EQ(status, 0);
  const StartResult r = launcher_.Start(Unit("U5", {"true"}));
  ASSERT_TRUE(r.ok) << r.cause;
  EXPECT_NE(cluster_->Jobs(), std::vector<std::string>{"hold RUNNING"});
  EXPECT_TRUE(launcher_.Kill(r.token));
  // Gone from the queue while the hold is still there: a job left queued would start once the
  // resources free up, with nobody to run it for.
  EXPECT_EQ(cluster_->Jobs(), std::vector<std::string>{"hold RUNNING"});
  cluster_->Tool({"scancel", "--name=hold"});
  EXPECT_TRUE(cluster_->WaitForNoJobs()) << cluster_->Tool({"squeue"});
  ASSERT_TRUE(Pump(launcher_, sink_, [&] { return sink_.ended.count(r.token) > 0; }));
}

TEST_F(SrunLauncherTest, UnitsRunAsOverlappingStepsOfAnAllocation) {
  int status = -1;
  cluster_->Tool({"salloc", "--no-shell", "-J", "alloc", "-n1"}, &status);
  ASSERT_EQ(status, 0);
  const std::string job = cluster_->Tool({"squeue", "-h", "-n", "alloc", "-o", "%i"});
  ASSERT_FALSE(job.empty());
  setenv("SLURM_JOB_ID", job.substr(0, job.find('\n')).c_str(), 1);
  setenv("SLURM_OVERLAP", "1", 1);
  // Two steps that meet: as plain steps of a one-CPU allocation the second would wait for the first.
  const StartResult a = launcher_.Start(Unit("A", {"sh", "-c", "echo job $SLURM_JOB_ID; sleep 1"}));
  const StartResult b = launcher_.Start(Unit("B", {"sh", "-c", "echo job $SLURM_JOB_ID; sleep 1"}));
  unsetenv("SLURM_JOB_ID");
  unsetenv("SLURM_OVERLAP");
  ASSERT_TRUE(a.ok && b.ok) << a.cause << b.cause;
  ASSERT_TRUE(Pump(launcher_, sink_, [&] { return sink_.ended.size() == 2; }));
  EXPECT_EQ(sink_.ended[a.token], 0);
  EXPECT_EQ(sink_.ended[b.token], 0);
  const std::string expected = "job " + job.substr(0, job.find('\n'));
  EXPECT_EQ(sink_.lines[a.token], std::vector<std::string>{"[A] " + expected});
  EXPECT_EQ(sink_.lines[b.token], std::vector<std::string>{"[B] " + expected});
  EXPECT_EQ(cluster_->Jobs(), std::vector<std::string>{"alloc RUNNING"});
}

// Three nodes, each a host of its own: every unit runs under its node's name and reaches a listener on
// the controller's bridge address, as units reach a hub named by an address the nodes can reach.
TEST(SrunLauncherNodes, UnitsRunOnTheNodesTheyNameAndReachTheBridge) {
  if (const std::string why = testkit::SlurmCluster::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "bash is needed for the units' connection; skipped";
  testkit::SlurmCluster::Options options;
  options.namespaced_nodes = 3;
  testkit::SlurmCluster cluster(options);
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  cluster.Export();

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, cluster.controller_address().c_str(), &sa.sin_addr);
  socklen_t sl = sizeof sa;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &sl), 0);
  const std::string hub = cluster.controller_address() + "/" + std::to_string(ntohs(sa.sin_port));

  SrunLauncher launcher;
  RecordingSink sink;
  std::map<uint32_t, std::string> node_of;
  for (const std::string& node : cluster.nodes()) {
    const StartResult r =
        launcher.Start({{"bash", "-c", "echo on $(hostname); echo from $(hostname) >/dev/tcp/" + hub},
                        "P1",
                        "U" + node,
                        node,
                        0,
                        ""});
    ASSERT_TRUE(r.ok) << node << ": " << r.cause;
    node_of[r.token] = node;
  }
  std::set<std::string> reached;
  for (size_t i = 0; i < cluster.nodes().size(); ++i) {
    pollfd pfd{listener, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 20000), 1) << "a unit did not reach " << hub;
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char text[64] = {};
    pollfd in{peer, POLLIN, 0};
    if (poll(&in, 1, 5000) == 1) (void)!read(peer, text, sizeof text - 1);
    close(peer);
    reached.insert(std::string(text));
  }
  close(listener);
  EXPECT_EQ(reached, (std::set<std::string>{"from zn1\n", "from zn2\n", "from zn3\n"}));
  ASSERT_TRUE(Pump(launcher, sink, [&] { return sink.ended.size() == 3; }));
  for (const auto& [token, node] : node_of) {
    EXPECT_EQ(sink.ended[token], 0) << node;
    EXPECT_EQ(sink.lines[token], std::vector<std::string>{"[U" + node + "] on " + node});
  }
  unsetenv("SLURM_CONF");
}

}  // namespace
}  // namespace zn::launch
