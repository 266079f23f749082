// znrun with units started through srun (a private Slurm) and over ssh (a private sshd): the pi
// example to its end, a unit's own exit code, kills that leave nothing queued or running, the tools'
// own reasons for a refused start, and a hub the units could not reach refused before anything starts.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/free_port.h"
#include "testkit/slurm_cluster.h"
#include "testkit/sshd_server.h"
#include "tests/e2e/znrun_fixture.h"

namespace znrun_e2e {
namespace {

// One unit line: the programs by absolute path, since the environment does not pass over ssh.
std::string UnitLine(const std::string& name, int id, const std::string& host, uint16_t port,
                     const std::string& user, const std::string& command) {
  return name + " " + std::to_string(id) + " 0 0 " + host + " " + std::to_string(port) + " " + user +
         " 00 \"" + command + "\"\r\n";
}

std::string Header(const std::string& project, const std::string& hub, uint16_t port) {
  return project + " 0 0 0 " + hub + " " + std::to_string(port) + " guest 00 \"\"\r\n";
}

// The pi example with unit i on hosts[i].
std::string PiUnits(const std::vector<std::string>& hosts, uint16_t port, const std::string& user) {
  const std::string pi = testkit::BinPath("zenthra-pi");
  return UnitLine("master", 1, hosts[0], port, user, pi + " master 3000000 2 3 4") +
         UnitLine("worker1", 2, hosts[1], port, user, pi + " worker") +
         UnitLine("worker2", 3, hosts[2], port, user, pi + " worker") +
         UnitLine("worker3", 4, hosts[3], port, user, pi + " worker");
}

// The program's path as PATH finds it.
std::string OnPath(const std::string& program) {
  std::istringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return dir + "/" + program;
  return program;
}

bool WaitForNoProcessWith(const std::vector<std::string>& parts) {
  for (int i = 0; i < 100; ++i) {
    if (ProcessesWith(parts) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class SrunRunTest : public ZnrunTest {
 protected:
  void SetUp() override {
    ZnrunTest::SetUp();
    if (const std::string why = testkit::SlurmCluster::SkipReason(); !why.empty()) GTEST_SKIP() << why;
    testkit::SlurmCluster::Options options;
    options.cpus = 4;  // pi's four units at once, each a job of its own
    cluster_ = std::make_unique<testkit::SlurmCluster>(options);
    ASSERT_TRUE(cluster_->ok()) << cluster_->error();
    cluster_->Export();  // znrun passes its environment on to srun
    qs_ = testkit::StartQueueServer(qs_port_);
    ASSERT_TRUE(qs_->ready()) << qs_->Tail();
  }
  void TearDown() override {
    unsetenv("SLURM_CONF");
    unsetenv("SLURM_JOB_ID");
    unsetenv("SLURM_OVERLAP");
    ZnrunTest::TearDown();
  }
  std::string Node() const { return "srun:" + cluster_->node(); }
  // An allocation that takes every CPU of the node: a unit started as a job of its own would wait.
  std::string AllocateTheNode(const std::string& name) {
    int status = -1;
    cluster_->Tool({"salloc", "--no-shell", "-J", name, "-n4"}, &status);
    EXPECT_EQ(status, 0);
    const std::string job = cluster_->Tool({"squeue", "-h", "-n", name, "-o", "%i"});
    return job.substr(0, job.find('\n'));
  }

  std::unique_ptr<testkit::SlurmCluster> cluster_;
  std::unique_ptr<testkit::ServerProcess> qs_;
};

TEST_F(SrunRunTest, PiCompletesAsJobsAndAsOverlappingStepsOfAnAllocation) {
  const std::string path = WriteProject(
      "pi.txt", Header("pi", "localhost", qs_port_) + PiUnits({"srun:", Node(), Node(), Node()}, 0, "guest"));
  const Result jobs = Run({"--timeout", "60", path});
  EXPECT_EQ(jobs.exit_code, 0) << jobs.output;
  EXPECT_TRUE(Has(jobs.output, "all 4 units of pi completed")) << jobs.output;
  EXPECT_TRUE(Has(jobs.output, "srun: starting master on a node the scheduler chooses: ")) << jobs.output;
  EXPECT_TRUE(Has(jobs.output, "srun: starting worker1 on " + cluster_->node() + ": ")) << jobs.output;
  // A loopback hub is fine for a node that is this machine; the scheduler's choice may be another.
  EXPECT_TRUE(Has(jobs.output, "warning: Unit master runs through Slurm on a node the scheduler chooses"))
      << jobs.output;
  EXPECT_FALSE(Has(jobs.output, "warning: Unit worker1")) << jobs.output;
  EXPECT_TRUE(cluster_->WaitForNoJobs()) << cluster_->Tool({"squeue"});

  // Inside an allocation that holds the whole node the units run only as steps of it.
  const std::string job = AllocateTheNode("alloc");
  ASSERT_FALSE(job.empty());
  setenv("SLURM_JOB_ID", job.c_str(), 1);
  setenv("SLURM_OVERLAP", "1", 1);
  const Result steps = Run({"--timeout", "60", path});
  EXPECT_EQ(steps.exit_code, 0) << steps.output;
  EXPECT_TRUE(Has(steps.output, "all 4 units of pi completed")) << steps.output;
  EXPECT_EQ(cluster_->Jobs(), std::vector<std::string>{"alloc RUNNING"});
}

// A start that takes srun longer than the hub waits for the console's answers (a busy controller):
// the units already running keep reporting meanwhile, and the console must keep answering them.
TEST_F(SrunRunTest, ASlowStartKeepsTheHubAnswered) {
  const std::string bin = dir_ + "/slow";
  fs::create_directory(bin);
  WriteProject("slow/srun", "#!/bin/sh\nsleep 4\nexec " + OnPath("srun") + " \"$@\"\n");
  fs::permissions(bin + "/srun", fs::perms::owner_all);
  const std::string path_before = std::getenv("PATH");
  setenv("PATH", (bin + ":" + path_before).c_str(), 1);
  const std::string pi = testkit::BinPath("zenthra-pi");
  const std::string path =
      WriteProject("slow.txt", Header("slow", "localhost", qs_port_) +
                                   UnitLine("master", 1, Node(), 0, "guest", pi + " master 300000 2") +
                                   UnitLine("worker", 2, Node(), 0, "guest", pi + " worker"));
  const Result r = Run({"--timeout", "60", path});
  setenv("PATH", path_before.c_str(), 1);
  // The hub's side of a failure too: whether it dropped the console, and why, is only in its log.
  EXPECT_EQ(r.exit_code, 0) << r.output << qs_->Tail();
  EXPECT_TRUE(Has(r.output, "all 2 units of slow completed")) << r.output;
}

TEST_F(SrunRunTest, AUnitThatExitsThreeGivesThreeAndTheOthersAreKilled) {
  const std::string path = WriteProject(
      "ends.txt",
      Header("ends", "localhost", qs_port_) +
          UnitLine("ender", 1, Node(), 0, "guest", testkit::BinPath("zenthra-test-ending") + " exit:3") +
          UnitLine("waiter", 2, Node(), 0, "guest", testkit::BinPath("zenthra-pi") + " worker"));
  const Result r = Run({"--timeout", "60", path});
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_TRUE(Has(r.output, "ender ended with exit code 3 without completing")) << r.output;
  EXPECT_TRUE(Has(r.output, "waiter: ")) << r.output;
  EXPECT_TRUE(Has(r.output, ", ended by znrun")) << r.output;
  // Its own output reaches the user tagged with its name.
  EXPECT_TRUE(Has(r.output, "[ender] stdout of ender\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "[ender] stderr of ender\n")) << r.output;
  EXPECT_TRUE(cluster_->WaitForNoJobs()) << cluster_->Tool({"squeue"});
  EXPECT_TRUE(WaitForNoProcessWith({"zenthra-pi", "ends waiter"}));
}

TEST_F(SrunRunTest, AKillOfAQueuedUnitLeavesNothingQueued) {
  ASSERT_FALSE(AllocateTheNode("hold").empty());
  const std::string path = WriteProject(
      "queued.txt", Header("queued", "localhost", qs_port_) +
                        UnitLine("later", 1, Node(), 0, "guest", testkit::BinPath("zenthra-pi") + " worker"));
  const Result r = Run({"--timeout", "3", path});
  EXPECT_EQ(r.exit_code, 124) << r.output;
  EXPECT_TRUE(Has(r.output, "later: START PENDING")) << r.output;
  EXPECT_TRUE(Has(r.output, ", ended by znrun")) << r.output;
  // A job left queued would start once the node frees up, with nobody to run it for.
  EXPECT_EQ(cluster_->Jobs(), std::vector<std::string>{"hold RUNNING"});
}

TEST_F(SrunRunTest, AStartSrunRefusesIsRexecFailedWithSrunsReason) {
  const std::string path = WriteProject(
      "bad.txt",
      Header("bad", "localhost", qs_port_) +
          UnitLine("lost", 1, "srun:nosuchnode", 0, "guest", testkit::BinPath("zenthra-pi") + " worker") +
          UnitLine("missing", 2, Node(), 0, "guest", "/nonexistent/unit"));
  const Result r = Run({"--timeout", "30", path});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "lost: REXEC FAILED")) << r.output;
  EXPECT_TRUE(Has(r.output, "znrun: lost could not start: srun did not start it: ")) << r.output;
  EXPECT_TRUE(Has(r.output, "Invalid node name")) << r.output;
  EXPECT_TRUE(Has(r.output, "missing: REXEC FAILED")) << r.output;
  EXPECT_TRUE(Has(r.output, "cannot start /nonexistent/unit: no such program")) << r.output;
  EXPECT_TRUE(cluster_->WaitForNoJobs()) << cluster_->Tool({"squeue"});
}

class SshRunTest : public ZnrunTest {
 protected:
  void SetUp() override {
    ZnrunTest::SetUp();
    if (const std::string why = testkit::SshdServer::SkipReason(); !why.empty()) GTEST_SKIP() << why;
    sshd_ = std::make_unique<testkit::SshdServer>();
    ASSERT_TRUE(sshd_->ok()) << sshd_->error();
    setenv("ZENTHRA_SSH_CONFIG", sshd_->client_config().c_str(), 1);
    qs_ = testkit::StartQueueServer(qs_port_);
    ASSERT_TRUE(qs_->ready()) << qs_->Tail();
  }
  void TearDown() override {
    unsetenv("ZENTHRA_SSH_CONFIG");
    ZnrunTest::TearDown();
  }
  std::string Host() const { return "ssh:" + sshd_->host(); }

  std::unique_ptr<testkit::SshdServer> sshd_;
  std::unique_ptr<testkit::ServerProcess> qs_;
};

TEST_F(SshRunTest, PiCompletesOverSsh) {
  const std::string path =
      WriteProject("pi.txt", Header("pi", "127.0.0.1", qs_port_) +
                                 PiUnits({Host(), Host(), Host(), Host()}, sshd_->port(), sshd_->user()));
  const Result r = Run({"--timeout", "60", path});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "all 4 units of pi completed")) << r.output;
  EXPECT_TRUE(Has(r.output, "ssh: starting master on 127.0.0.1: ")) << r.output;
}

TEST_F(SshRunTest, AKillLeavesNoRemoteProcess) {
  const std::string path =
      WriteProject("held.txt", Header("held", "127.0.0.1", qs_port_) +
                                   UnitLine("waiter", 1, Host(), sshd_->port(), sshd_->user(),
                                            testkit::BinPath("zenthra-pi") + " worker"));
  const Result r = Run({"--timeout", "4", path});
  EXPECT_EQ(r.exit_code, 124) << r.output;
  EXPECT_TRUE(Has(r.output, "waiter: RUNNING")) << r.output;
  EXPECT_TRUE(Has(r.output, ", ended by znrun")) << r.output;
  EXPECT_TRUE(WaitForNoProcessWith({"zenthra-pi", "held waiter"}));
}

TEST_F(SshRunTest, AStartSshRefusesIsRexecFailedWithSshsReason) {
  const uint16_t nobody = testkit::FreePort();
  const std::string path = WriteProject(
      "refused.txt",
      Header("refused", "127.0.0.1", qs_port_) +
          UnitLine("closed", 1, Host(), nobody, sshd_->user(), testkit::BinPath("zenthra-pi") + " worker") +
          UnitLine("stranger", 2, Host(), sshd_->port(), "nosuchuser",
                   testkit::BinPath("zenthra-pi") + " worker"));
  const Result r = Run({"--timeout", "30", path});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "closed: REXEC FAILED")) << r.output;
  EXPECT_TRUE(Has(r.output, "znrun: closed could not start: ssh did not start it: ")) << r.output;
  EXPECT_TRUE(Has(r.output, "Connection refused")) << r.output;
  EXPECT_TRUE(Has(r.output, "stranger: REXEC FAILED")) << r.output;
  EXPECT_TRUE(Has(r.output, "Permission denied")) << r.output;
}

// Needs neither Slurm nor sshd: the refusal comes before the hub is even asked.
TEST_F(ZnrunTest, ALoopbackHubWithAUnitOnAnotherHostIsRefusedBeforeAnythingStarts) {
  const uint16_t hub = qs_port_;  // nothing listens there
  struct Case {
    const char* host;
    bool refused;
    const char* says;
  } cases[] = {
      {"192.0.2.7", true, "Unit far is to run on 192.0.2.7, but the project names its queue server "},
      {"ssh:192.0.2.8", true, "Unit far is to run on 192.0.2.8, but the project names its queue server "},
      {"srun:n9", false,
       "warning: Unit far runs through Slurm on node n9, but the project names its queue server "},
  };
  for (const Case& c : cases) {
    const std::string path = WriteProject(
        "far.txt", Header("far", "localhost", hub) + UnitLine("far", 1, c.host, 0, "guest", "/bin/true"));
    const Result r = Run({"--timeout", "10", path});
    EXPECT_EQ(r.exit_code, 2) << c.host << "\n" << r.output;
    EXPECT_TRUE(Has(r.output, c.says)) << r.output;
    EXPECT_TRUE(Has(r.output, "name the queue server by an address the")) << r.output;
    EXPECT_TRUE(Has(r.output, "let them in with ZENTHRA_QS_ALLOW")) << r.output;
    // Refused: the hub was never tried. Warned: the run went on, to the hub that is not there.
    EXPECT_EQ(Has(r.output, "can not be used"), !c.refused) << r.output;
  }
}

// srun and ssh are the run's children: a run can not leave their units running behind it.
TEST_F(ZnrunTest, KeepIsRefusedForUnitsThatSrunOrSshStart) {
  const std::string path =
      WriteProject("kept.txt", Header("kept", "localhost", qs_port_) +
                                   UnitLine("here", 1, "localhost", 1999, "guest", "/bin/true") +
                                   UnitLine("step", 2, "srun:", 0, "guest", "/bin/true"));
  const Result r = Run({"--keep", "--timeout", "10", path});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(
      Has(r.output, "znrun: --keep can not keep units that srun or ssh start (step): they end with the run"))
      << r.output;
  EXPECT_FALSE(Has(r.output, "can not be used")) << r.output;  // the hub was never asked
}

// Three nodes, each in a network namespace of its own: the hub named by the bridge's address and
// letting the nodes in, a project spread over the three.
TEST_F(ZnrunTest, PiSpreadOverThreeSlurmNodesCompletes) {
  if (const std::string why = testkit::SlurmCluster::SkipReason(); !why.empty()) GTEST_SKIP() << why;
  testkit::SlurmCluster::Options options;
  options.namespaced_nodes = 3;
  testkit::SlurmCluster cluster(options);
  ASSERT_TRUE(cluster.ok()) << cluster.error();
  cluster.Export();
  const std::string bridge = cluster.controller_address();
  setenv("ZENTHRA_QS_ALLOW", (bridge.substr(0, bridge.rfind('.')) + ".0/24").c_str(), 1);
  std::unique_ptr<testkit::ServerProcess> qs = testkit::StartQueueServer(qs_port_);
  unsetenv("ZENTHRA_QS_ALLOW");
  ASSERT_TRUE(qs->ready()) << qs->Tail();
  const std::vector<std::string>& nodes = cluster.nodes();
  ASSERT_EQ(nodes.size(), 3u);
  const std::string path = WriteProject(
      "pi.txt", Header("pi", bridge, qs_port_) +
                    PiUnits({"srun:" + nodes[0], "srun:" + nodes[0], "srun:" + nodes[1], "srun:" + nodes[2]},
                            0, "guest"));
  const Result r = Run({"--timeout", "60", path});
  unsetenv("SLURM_CONF");
  EXPECT_EQ(r.exit_code, 0) << r.output << qs->Tail();
  EXPECT_TRUE(Has(r.output, "all 4 units of pi completed")) << r.output;
  const std::string on[][2] = {{"master", nodes[0]}, {"worker2", nodes[1]}, {"worker3", nodes[2]}};
  for (const auto& [unit, node] : on)
    EXPECT_TRUE(Has(r.output, "srun: starting " + unit + " on " + node + ": ")) << r.output;
  EXPECT_FALSE(Has(r.output, "warning:")) << r.output;
  EXPECT_TRUE(cluster.WaitForNoJobs()) << cluster.Tool({"squeue"});
}

}  // namespace
}  // namespace znrun_e2e
