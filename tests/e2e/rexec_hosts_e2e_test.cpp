// Three hosts on one network, played by network namespaces on a bridge: the queue server on one,
// RUNHOSTSV -go on the two others, allowing the queue server's network. The console (this test, on
// the queue server's host) starts the ping and pong units on the two remote hosts through the
// remote-execute protocol; they connect back to the queue server by its address, bounce packets,
// complete, and are killed through the protocol again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol.h"
#include "common/unit_definition.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_console.h"
#include "testkit/rexec_client.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"

using namespace common;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 15000;

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The bridge and three namespaces "q", "a" and "c" with addresses .1, .2 and .3 of a /24.
class Hosts {
 public:
  Hosts() {
    const std::string id = std::to_string(getpid() % 100000);
    bridge_ = "zb" + id;
    net_ = "10.232." + std::to_string(getpid() % 250) + ".";
    ok_ = Run("ip link add " + bridge_ + " type bridge") && Run("ip link set " + bridge_ + " up");
    const char* tags[] = {"q", "a", "c"};
    for (int i = 0; i < 3 && ok_; ++i) {
      const std::string ns = "zh" + std::string(tags[i]) + id;
      const std::string outside = "zv" + std::string(tags[i]) + id;
      namespaces_.push_back(ns);
      links_.push_back(outside);
      const std::string ip = net_ + std::to_string(i + 1);
      ok_ = Run("ip netns add " + ns) &&
            Run("ip link add " + outside + " type veth peer name eth0 netns " + ns) &&
            Run("ip link set " + outside + " master " + bridge_ + " up") &&
            Run("ip -n " + ns + " addr add " + ip + "/24 dev eth0") &&
            Run("ip -n " + ns + " link set eth0 up") && Run("ip -n " + ns + " link set lo up");
    }
  }
  ~Hosts() {
    // Whatever still runs inside (a unit a failed test left behind) is ended by its pid first.
    for (const auto& ns : namespaces_) {
      FILE* pids = popen(("ip netns pids " + ns + " 2>/dev/null").c_str(), "r");
      if (pids != nullptr) {
        int pid;
        while (fscanf(pids, "%d", &pid) == 1) kill(pid, SIGKILL);
        pclose(pids);
      }
    }
    for (const auto& link : links_) Run("ip link del " + link + " 2>/dev/null");
    for (const auto& ns : namespaces_) Run("ip netns del " + ns + " 2>/dev/null");
    Run("ip link del " + bridge_ + " 2>/dev/null");
  }
  bool ok() const { return ok_; }
  const std::string& ns(int i) const { return namespaces_[static_cast<size_t>(i)]; }
  std::string ip(int i) const { return net_ + std::to_string(i + 1); }
  std::string network() const { return net_ + "0/24"; }

  // Runs f on a thread inside namespace i: the sockets it makes belong to that host.
  void Inside(int i, const std::function<void()>& f) const {
    std::thread t([&] {
      int fd = open(("/var/run/netns/" + ns(i)).c_str(), O_RDONLY | O_CLOEXEC);
      bool joined = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      if (!joined) {
        ADD_FAILURE() << "cannot join " << ns(i);
        return;
      }
      f();
    });
    t.join();
  }

 private:
  std::string bridge_, net_;
  std::vector<std::string> namespaces_, links_;
  bool ok_ = false;
};

TEST(RexecHostsE2E, UnitsOnTwoRemoteHostsPlayPingPongThroughOneQueueServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to simulate hosts with network namespaces (ip netns)";
  for (const char* program : {"ztrqs", "RUNHOSTSV", "zenthra-pingpong"}) {
    if (access(testkit::BinPath(program).c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  }
  Hosts hosts;
  ASSERT_TRUE(hosts.ok()) << "bridge / namespace set-up failed";

  // The bin folder on PATH of the remote-execute servers, so units are named by their bare names.
  testkit::BinFirstOnPath();
  unsetenv("ZENTHRA_REXEC_ALLOW");

  const uint16_t queue_port = testkit::FreePort();
  const testkit::TempDir logs("rexec-hosts");
  const std::string queue_log = logs.PathOf("ztrqs.log");
  // ztrqs traces every message: into a file, so no pipe can fill.
  testkit::Process queue("/bin/sh",
                         {"-c", "exec ip netns exec \"$0\" \"$1\" --port \"$2\" >\"$3\" 2>&1", hosts.ns(0),
                          testkit::BinPath("ztrqs"), std::to_string(queue_port), queue_log},
                         testkit::Process::Options{true, {"ZENTHRA_QS_ALLOW=" + hosts.network()}, {}});

  testkit::Process::Options server_options;
  server_options.env = {"ZENTHRA_REXEC_ALLOW=" + hosts.network()};
  std::vector<std::unique_ptr<testkit::Process>> servers;
  for (int host : {1, 2}) {
    servers.push_back(std::make_unique<testkit::Process>(
        "ip",
        std::vector<std::string>{"netns", "exec", hosts.ns(host), testkit::BinPath("RUNHOSTSV"), "-go",
                                 "1999"},
        server_options));
    ASSERT_TRUE(servers.back()->WaitFor("Started on port: 1999")) << servers.back()->output();
  }

  std::unique_ptr<testkit::RawConsole> console;
  hosts.Inside(0, [&] {
    // The queue server may still be coming up: registering is retried for a while.
    for (int i = 0; i < 100; ++i) {
      console = std::make_unique<testkit::RawConsole>(
          queue_port, "pingpong", std::vector<testkit::RawConsole::UnitEntry>{{"ping", 1}, {"pong", 2}});
      if (console->registered()) break;
      console.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ASSERT_TRUE(console) << "could not register with ztrqs:\n" << testkit::ReadFile(queue_log);

  // The console appends the queue server's address, its port, the project and the unit name.
  const std::string tail = " " + hosts.ip(0) + " " + std::to_string(queue_port) + " pingpong ";
  struct Start {
    int host;
    uint16_t unit;
    std::string command;
    uint32_t token = 0;
  };
  std::vector<Start> starts = {{1, 2, "zenthra-pingpong pong" + tail + "pong"},
                               {2, 1, "zenthra-pingpong ping 2 40" + tail + "ping"}};
  const auto before = Clock::now();
  for (Start& s : starts) {
    hosts.Inside(0, [&] {
      auto token = testkit::RexecStart(1999, s.command, hosts.ip(s.host));
      ASSERT_TRUE(token) << "no reply from RUNHOSTSV on " << hosts.ip(s.host);
      s.token = *token;
    });
    ASSERT_NE(s.token, 0u) << s.command << "\n" << servers[static_cast<size_t>(s.host - 1)]->output();
    auto reply = console->RexecTry(s.unit, s.token);
    ASSERT_TRUE(reply);
    // The unit may already have registered by the time its start is announced.
    EXPECT_TRUE(*reply == MSG_ACK || *reply == MSG_ALREADY_RUNNING) << MessageName(*reply);
    ASSERT_TRUE(console->WaitState(s.unit, UNIT_STARTED, before, kWaitMs)) << console->States(s.unit);
    if (s.unit == 2) {
      ASSERT_TRUE(console->WaitState(2, UNIT_RECV_BLOCK, before, kWaitMs)) << console->States(2);
    }
  }

  for (const auto& s : starts) {
    const std::string peer = hosts.ip(0);
    auto line = servers[static_cast<size_t>(s.host - 1)]->WaitFor("Execution ");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("Execution " + s.command + " for " + peer + ":", 0), 0u) << *line;
    EXPECT_NE(line->find(" Success"), std::string::npos) << *line;
  }

  EXPECT_TRUE(console->WaitState(1, UNIT_COMPLETED, before, kWaitMs))
      << console->States(1) << console->Screen(1);
  EXPECT_TRUE(console->WaitState(2, UNIT_COMPLETED, before, kWaitMs))
      << console->States(2) << console->Screen(2);
  EXPECT_TRUE(console->WaitScreen(1, "40 round trips, median ", kWaitMs)) << console->Screen(1);
  EXPECT_TRUE(console->WaitScreen(2, "40 balls returned to 0101\n", kWaitMs)) << console->Screen(2);

  // Killed through the protocol on their hosts: their connections drop, the server shows them GHOST.
  const auto before_kill = Clock::now();
  for (const auto& s : starts) {
    std::optional<uint32_t> killed;
    hosts.Inside(0, [&] { killed = testkit::RexecKill(1999, s.token, hosts.ip(s.host)); });
    EXPECT_EQ(killed, 1u);
    EXPECT_TRUE(console->WaitState(s.unit, UNIT_GHOST, before_kill, kWaitMs)) << console->States(s.unit);
  }

  // Each server has reaped what it started before it is ended itself.
  for (auto& server : servers) EXPECT_TRUE(testkit::WaitNoChildren(server->pid())) << server->output();
  console.reset();
  servers.clear();
  if (::testing::Test::HasFailure())
    std::fprintf(stderr, "---- ztrqs ----\n%s\n", testkit::ReadFile(queue_log).c_str());
}

}  // namespace
