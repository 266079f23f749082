// The example units, built on the unit library, against the real queue server. A raw console peer
// registers the project, answers every notification the server sends it, records unit states and
// screen text, and sends the console's commands; the unit programs are started directly with the
// four arguments a console appends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/unit_definition.h"
#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_peer.h"
#include "zenthra/unit.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 10000;

// A queue server on a free port, its output in a file that a failing test prints.
class Server {
 public:
  Server() : port_(testkit::FreePort()) {
    char tmpl[] = "/tmp/units_e2e_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    log_path_ = tmpl;
    // The server traces every message; its output goes to a file so that no pipe ever fills.
    proc_ = std::make_unique<testkit::Process>(
        "/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" --port \"$1\" >\"$2\" 2>&1",
                                            testkit::BinPath("ztrqs"), std::to_string(port_), log_path_});
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    while (Clock::now() < deadline) {
      int err = 0;
      int fd2 = net::TcpConnect(loopback, port_, 200, &err);
      if (fd2 >= 0) {
        net::CloseSocket(fd2);
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() {
    proc_.reset();
    if (::testing::Test::HasFailure()) {
      // The server traces every message; the end of its output is what explains a failure.
      std::string log = Log();
      if (log.size() > 20000) log = "...\n" + log.substr(log.size() - 20000);
      std::fprintf(stderr, "---- ztrqs output ----\n%s\n", log.c_str());
    }
    std::remove(log_path_.c_str());
  }
  uint16_t port() const { return port_; }
  bool ready() const { return ready_; }
  // Ends the server, and with it every wait of a unit on it.
  void Kill() { proc_->Kill(); }
  std::string Log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  uint16_t port_;
  std::string log_path_;
  std::unique_ptr<testkit::Process> proc_;
  bool ready_ = false;
};

struct UnitEntry {
  std::string name;
  uint16_t id;
};

// The console side: registration in the test's thread, then a reader thread that answers each
// notification at once. A console request is sent only while the server is not waiting for an
// answer from this console (after the last notification the previous step caused), since the
// server would take the request for that answer.
class Console {
 public:
  Console(uint16_t port, const std::string& project, const std::vector<UnitEntry>& units)
      : peer_(port), units_(units) {
    uint8_t def[16] = {};
    def[0] = static_cast<uint8_t>(units.size());
    std::memcpy(def + 4, project.data(), std::min<size_t>(project.size(), 11));
    peer_.Send(MSG_PROJECT_DEFINITION, 0, 0, def, sizeof def);
    auto reply = peer_.Recv(kWaitMs);
    if (!reply || reply->header.code != MSG_PROJECT_ACCEPTED) return;
    proid_ = reply->PayloadAs<uint16_t>();
    for (const auto& u : units) {
      peer_.SendRecord(MSG_UNIT_DEFINITION, proid_, QS_ADDRESS, Record(u));
      auto ack = peer_.Recv(kWaitMs);
      if (!ack || ack->header.code != MSG_ACK) return;
    }
    registered_ = true;
    reader_ = std::thread([this] { Read(); });
  }
  ~Console() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }

  bool registered() const { return registered_; }
  uint16_t proid() const { return proid_; }

  UnitDefinition Record(const UnitEntry& u) const {
    UnitDefinition r = UnitDefaults();
    CopyField(r.name, u.name);
    r.unit_id = u.id;
    return r;
  }

  // Sends a console command about a unit and returns the server's reply code.
  std::optional<uint16_t> Command(uint16_t code, uint16_t unit_id) {
    UnitDefinition r = UnitDefaults();
    for (const auto& u : units_)
      if (u.id == unit_id) r = Record(u);
    {
      std::lock_guard<std::mutex> lock(send_mu_);
      peer_.SendRecord(code, proid_, QS_ADDRESS, r);
    }
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return !replies_.empty(); }))
      return std::nullopt;
    uint16_t got = replies_.front();
    replies_.pop_front();
    return got;
  }

  void Key(uint16_t unit_id, int32_t key) {
    std::lock_guard<std::mutex> lock(send_mu_);
    peer_.Send(MSG_KEY, proid_, static_cast<uint16_t>(proid_ + unit_id), &key, sizeof key);
  }

  // Waits until the unit reaches state after the state last waited for, so that successive waits
  // check the order of the notifications.
  bool WaitState(uint16_t unit_id, uint8_t state, int timeout_ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mu_);
    size_t& cursor = cursor_[unit_id];
    bool found = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      auto& seen = states_[unit_id];
      for (size_t i = cursor; i < seen.size(); ++i)
        if (seen[i] == state) {
          cursor = i + 1;
          return true;
        }
      return false;
    });
    return found;
  }

  bool WaitScreen(uint16_t unit_id, const std::string& needle, int timeout_ms = kWaitMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return screens_[unit_id].find(needle) != std::string::npos; });
  }

  std::string Screen(uint16_t unit_id) {
    std::lock_guard<std::mutex> lock(mu_);
    return screens_[unit_id];
  }
  std::string States(uint16_t unit_id) {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (uint8_t s : states_[unit_id]) out += std::string(StateName(s)) + "|";
    return out;
  }
  size_t ScreenMessages(uint16_t unit_id) {
    std::lock_guard<std::mutex> lock(mu_);
    return screen_messages_[unit_id];
  }

 private:
  void Answer(uint16_t code) {
    std::lock_guard<std::mutex> lock(send_mu_);
    peer_.Send(code, proid_, QS_ADDRESS);
  }

  void Read() {
    while (!stop_) {
      pollfd p{peer_.fd(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      Message m;
      if (!MsgRecv(peer_.fd(), m, 3000).ok()) return;
      const uint16_t code = m.header.code;
      if (code == MSG_UNIT_STATE || code == MSG_SCREEN_TEXT || code == MSG_UNREGISTER_DONE) Answer(MSG_ACK);
      if (code == MSG_PING) Answer(MSG_PING);
      std::lock_guard<std::mutex> lock(mu_);
      if (code == MSG_UNIT_STATE) {
        UnitDefinition r;
        if (DecodeUnitDefinition(m.payload, m.header.len, r)) states_[r.unit_id].push_back(r.state);
      } else if (code == MSG_SCREEN_TEXT) {
        uint16_t id = UnitIdOf(m.header.src);
        // The relayed text keeps the unit's zero byte, counted in len.
        if (m.header.len == 0 || m.payload[m.header.len - 1] != 0) bad_screen_len_ = true;
        screens_[id] += testkit::PayloadText(m);
        ++screen_messages_[id];
      } else if (code != MSG_PING && code != MSG_UNREGISTER_DONE) {
        replies_.push_back(code);
      }
      cv_.notify_all();
    }
  }

  testkit::RawPeer peer_;
  std::vector<UnitEntry> units_;
  uint16_t proid_ = 0;
  bool registered_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex send_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint16_t, std::vector<uint8_t>> states_;
  std::map<uint16_t, size_t> cursor_;
  std::map<uint16_t, std::string> screens_;
  std::map<uint16_t, size_t> screen_messages_;
  std::deque<uint16_t> replies_;

 public:
  bool bad_screen_len_ = false;
};

// A unit program with its own arguments, then the four the console appends.
std::unique_ptr<testkit::Process> StartUnit(const std::string& program, std::vector<std::string> args,
                                            uint16_t port, const std::string& project,
                                            const std::string& unit) {
  for (const std::string& a : {std::string("127.0.0.1"), std::to_string(port), project, unit})
    args.push_back(a);
  return std::make_unique<testkit::Process>(testkit::BinPath(program), args);
}

class UnitsE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "ztrqs did not start"; }

  std::unique_ptr<Console> Project(const std::string& name, const std::vector<UnitEntry>& units) {
    auto console = std::make_unique<Console>(server_.port(), name, units);
    EXPECT_TRUE(console->registered());
    return console;
  }

  // BYE ends a unit that waits for the end; its connection drops, which shows as GHOST.
  void Bye(Console& console, uint16_t id, testkit::Process& proc) {
    EXPECT_EQ(console.Command(MSG_BYE, id), std::optional<uint16_t>(MSG_ACK));
    EXPECT_EQ(proc.Wait(kWaitMs), std::optional<int>(0)) << proc.output();
    EXPECT_TRUE(console.WaitState(id, UNIT_GHOST)) << console.States(id);
  }

  Server server_;
};

TEST_F(UnitsE2E, HelloPrintsCompletesAndEndsOnBye) {
  auto console = Project("hello", {{"hello", 1}});
  // As a console does after a remote start: the unit is expected, then registers in time.
  ASSERT_EQ(console->Command(MSG_REXEC_TRY, 1), std::optional<uint16_t>(MSG_ACK));
  ASSERT_TRUE(console->WaitState(1, UNIT_START_PENDING)) << console->States(1);
  auto hello = StartUnit("zenthra-hello", {"2"}, server_.port(), "hello", "hello");

  for (uint8_t state : {UNIT_STARTED, UNIT_RUNNING, UNIT_COMPLETED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  ASSERT_TRUE(console->WaitScreen(1, "done\n"));
  EXPECT_EQ(console->Screen(1),
            "Hello from unit hello (address 0101) of project hello.\nline 1 of 2\nline 2 of 2\ndone\n");
  EXPECT_FALSE(console->bad_screen_len_);
  // A completed unit stays connected, shown COMPLETED, until the console ends it.
  EXPECT_FALSE(hello->Wait(200).has_value());
  Bye(*console, 1, *hello);
}

TEST_F(UnitsE2E, PingPongPausedAndResumedThenBouncesTheBall) {
  auto console = Project("pingpong", {{"ping", 1}, {"pong", 2}});
  auto pong = StartUnit("zenthra-pingpong", {"pong"}, server_.port(), "pingpong", "pong");
  for (uint8_t state : {UNIT_STARTED, UNIT_RUNNING, UNIT_RECV_BLOCK})
    ASSERT_TRUE(console->WaitState(2, state)) << StateName(state) << " after " << console->States(2);

  // PAUSE reaches the unit blocked in its receive: it parks as PAUSED until RUN, then waits again.
  ASSERT_EQ(console->Command(MSG_PAUSE, 2), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_PAUSE_PENDING, UNIT_PAUSED})
    ASSERT_TRUE(console->WaitState(2, state)) << StateName(state) << " after " << console->States(2);
  ASSERT_EQ(console->Command(MSG_RUN, 2), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_RUN_PENDING, UNIT_RUNNING, UNIT_RECV_BLOCK})
    ASSERT_TRUE(console->WaitState(2, state)) << StateName(state) << " after " << console->States(2);

  auto ping = StartUnit("zenthra-pingpong", {"ping", "2", "40"}, server_.port(), "pingpong", "ping");
  ASSERT_TRUE(console->WaitState(1, UNIT_COMPLETED)) << console->States(1) << ping->output();
  ASSERT_TRUE(console->WaitState(2, UNIT_COMPLETED)) << console->States(2) << pong->output();
  EXPECT_TRUE(console->WaitScreen(1, "40 round trips, median ")) << console->Screen(1);
  EXPECT_TRUE(console->WaitScreen(2, "40 balls returned to 0101\n")) << console->Screen(2);
  EXPECT_EQ(console->Screen(2).find("waiting for balls\n"), 0u);

  Bye(*console, 1, *ping);
  Bye(*console, 2, *pong);
}

TEST_F(UnitsE2E, PiWorkersMeetTheMasterAtABarrier) {
  auto console = Project("pi", {{"master", 1}, {"worker1", 2}, {"worker2", 3}, {"worker3", 4}});
  std::vector<std::unique_ptr<testkit::Process>> procs;
  procs.push_back(
      StartUnit("zenthra-pi", {"master", "300000", "2", "3", "4"}, server_.port(), "pi", "master"));
  for (int i = 1; i <= 3; ++i)
    procs.push_back(StartUnit("zenthra-pi", {"worker"}, server_.port(), "pi", "worker" + std::to_string(i)));

  for (uint16_t id = 1; id <= 4; ++id) {
    // Each member parks at the barrier and is released by the RUN of the release.
    for (uint8_t state : {UNIT_STARTED, UNIT_BARRIER, UNIT_RUN_PENDING, UNIT_RUNNING, UNIT_COMPLETED})
      ASSERT_TRUE(console->WaitState(id, state))
          << "unit " << id << " " << StateName(state) << " after " << console->States(id) << "\n"
          << procs[id - 1]->output();
  }
  EXPECT_TRUE(console->WaitScreen(1, "pi = 3.1415926535")) << console->Screen(1);
  EXPECT_TRUE(console->WaitScreen(1, "from 3 workers, 300000 terms\n")) << console->Screen(1);
  for (int part = 0; part < 3; ++part)
    EXPECT_NE(console->Screen(1).find("part " + std::to_string(part) + " from 01"), std::string::npos);
  // The result comes after the barrier, and so does each worker's release.
  std::string master = console->Screen(1);
  EXPECT_LT(master.find("waiting at barrier 'pi'"), master.find("pi = "));
  for (uint16_t id = 2; id <= 4; ++id) {
    std::string w = console->Screen(id);
    EXPECT_NE(w.find("part " + std::to_string(id - 2) + ", terms "), std::string::npos) << w;
    EXPECT_LT(w.find("waiting at barrier 'pi'"), w.find(": released\n")) << w;
  }
  for (uint16_t id = 1; id <= 4; ++id) Bye(*console, id, *procs[id - 1]);
}

TEST_F(UnitsE2E, EchoReadsALineTypedInScanfAcrossAPause) {
  auto console = Project("echo", {{"echo", 1}});
  auto echo = StartUnit("zenthra-echo", {}, server_.port(), "echo", "echo");
  for (uint8_t state : {UNIT_STARTED, UNIT_RUNNING, UNIT_SCANF})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  ASSERT_TRUE(console->WaitScreen(1, "type a line and press Enter: "));

  // Paused while waiting for input, the unit goes back to SCANF after RUN.
  ASSERT_EQ(console->Command(MSG_PAUSE, 1), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_PAUSE_PENDING, UNIT_PAUSED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  ASSERT_EQ(console->Command(MSG_RUN, 1), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_RUN_PENDING, UNIT_RUNNING, UNIT_SCANF})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);

  // Each key is echoed to the console before it reaches the unit; the next one goes after the echo.
  const std::string typed = "hi thx\bere\r";
  for (size_t i = 0; i < typed.size(); ++i) {
    size_t before = console->ScreenMessages(1);
    console->Key(1, static_cast<unsigned char>(typed[i]));
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (console->ScreenMessages(1) == before && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(console->ScreenMessages(1), before) << "no echo of key " << i;
  }
  for (uint8_t state : {UNIT_RUNNING, UNIT_COMPLETED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  EXPECT_TRUE(console->WaitScreen(1, "you typed 'hi there' (8 characters)\n")) << console->Screen(1);
  Bye(*console, 1, *echo);
}

TEST_F(UnitsE2E, StopEndsTheWorkAndByeEndsTheProgram) {
  auto console = Project("echo", {{"echo", 1}});
  auto echo = StartUnit("zenthra-echo", {}, server_.port(), "echo", "echo");
  ASSERT_TRUE(console->WaitState(1, UNIT_SCANF)) << console->States(1);
  ASSERT_EQ(console->Command(MSG_STOP, 1), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_STOP_PENDING, UNIT_STOPPED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  // Stopped, the program stays connected and shown STOPPED until the console ends it.
  EXPECT_FALSE(echo->Wait(200).has_value());
  EXPECT_EQ(console->Screen(1).find("you typed"), std::string::npos);
  Bye(*console, 1, *echo);
  EXPECT_EQ(console->States(1).find("COMPLETED"), std::string::npos) << console->States(1);
}

TEST_F(UnitsE2E, ARefusedRegistrationReachesTheProgramAndAGhostRegistersAgain) {
  auto console = Project("hello", {{"hello", 1}});
  auto first = StartUnit("zenthra-hello", {"0"}, server_.port(), "hello", "hello");
  ASSERT_TRUE(console->WaitState(1, UNIT_COMPLETED)) << console->States(1);

  struct Case {
    const char* what;
    std::string project, unit;
    uint16_t port;
    std::string expected;
  };
  const Case cases[] = {
      {"unknown unit", "hello", "nobody", server_.port(), "failed: refused by the queue server"},
      {"unknown project", "nosuch", "hello", server_.port(), "failed: refused by the queue server"},
      {"unit already connected", "hello", "hello", server_.port(), "failed: refused by the queue server"},
      {"no queue server", "hello", "hello", testkit::FreePort(), "cannot connect to the queue server"},
  };
  for (const Case& c : cases) {
    auto unit = StartUnit("zenthra-hello", {}, c.port, c.project, c.unit);
    EXPECT_EQ(unit->Wait(kWaitMs), std::optional<int>(1)) << c.what;
    unit->Drain(500);
    EXPECT_NE(unit->output().find(c.expected), std::string::npos) << c.what << ": " << unit->output();
  }
  testkit::Process bare(testkit::BinPath("zenthra-hello"), {"127.0.0.1"});
  EXPECT_EQ(bare.Wait(kWaitMs), std::optional<int>(1));
  bare.Drain(500);
  EXPECT_NE(bare.output().find("usage: zenthra-hello [LINES] SERVER PORT PROJECT UNIT"), std::string::npos)
      << bare.output();

  // The refusals left the registered unit alone. Once its program is gone (GHOST), the same name
  // registers again.
  first->Kill();
  ASSERT_TRUE(console->WaitState(1, UNIT_GHOST)) << console->States(1);
  auto again = StartUnit("zenthra-hello", {"0"}, server_.port(), "hello", "hello");
  for (uint8_t state : {UNIT_STARTED, UNIT_COMPLETED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  Bye(*console, 1, *again);
}

// The library in this process against the real server: what a send tells about the packet's fate.
TEST_F(UnitsE2E, LibrarySendTellsWhetherTheServerStoredThePacket) {
  auto console = Project("store", {{"u1", 1}, {"u2", 2}, {"u3", 3}});
  auto join = [&](const char* name) {
    zenthra::UnitArgs args{"127.0.0.1", server_.port(), "store", name, 1};
    std::unique_ptr<zenthra::Unit> unit;
    EXPECT_EQ(zenthra::Unit::Register(args, &unit), zenthra::Status::kOk) << name;
    return unit;
  };
  auto u1 = join("u1");
  ASSERT_NE(u1, nullptr);
  ASSERT_TRUE(console->WaitState(1, UNIT_STARTED));
  const uint16_t u2_address = u1->AddressOf(2);

  std::string big(2000, 'p');
  zenthra::StoreResult why{};
  struct Case {
    const char* what;
    uint16_t dst;
    uint16_t flags;
    zenthra::Status status;
    zenthra::StoreResult why;
  };
  // Two 2000-byte packets fill most of a 4096-byte store; a third does not fit, nor does one that
  // would replace the newest (room is checked before the replacement).
  const Case cases[] = {
      {"first", u2_address, 0, zenthra::Status::kOk, zenthra::StoreResult::kStored},
      {"second", u2_address, 0, zenthra::Status::kOk, zenthra::StoreResult::kStored},
      {"third", u2_address, 0, zenthra::Status::kNotStored, zenthra::StoreResult::kNoRoom},
      {"replacing", u2_address, zenthra::kReplace, zenthra::Status::kNotStored,
       zenthra::StoreResult::kNoRoom},
      {"unknown unit", u1->AddressOf(9), 0, zenthra::Status::kNotStored, zenthra::StoreResult::kNoReceiver},
      {"the console", u1->project_id(), 0, zenthra::Status::kNotStored, zenthra::StoreResult::kNoStore},
  };
  for (const Case& c : cases) {
    big[0] = c.what[0];
    EXPECT_EQ(u1->Send(c.dst, big.data(), big.size(), c.flags, &why), c.status) << c.what;
    EXPECT_EQ(why, c.why) << c.what << ": " << zenthra::StoreResultText(why);
  }

  // A broadcast that one receiver has no room for says so; the other copy is stored.
  big[0] = 'b';
  EXPECT_EQ(u1->Broadcast(big.data(), big.size(), &why), zenthra::Status::kNotStored);
  EXPECT_EQ(why, zenthra::StoreResult::kNoRoom);
  auto u3 = join("u3");
  ASSERT_NE(u3, nullptr);
  zenthra::Packet copy;
  ASSERT_EQ(u3->Receive(u1->address(), &copy, zenthra::Wait::kNoWait), zenthra::Status::kOk);
  EXPECT_EQ(copy.len, big.size());
  EXPECT_EQ(static_cast<char>(copy.data[0]), 'b');

  // The stored ones wait for u2, oldest first, with nothing else behind them.
  auto u2 = join("u2");
  ASSERT_NE(u2, nullptr);
  zenthra::Packet p;
  for (char first : {'f', 's'}) {
    ASSERT_EQ(u2->Receive(zenthra::kAnySource, &p, zenthra::Wait::kNoWait), zenthra::Status::kOk);
    EXPECT_EQ(p.src, u1->address());
    EXPECT_EQ(p.len, big.size());
    EXPECT_EQ(static_cast<char>(p.data[0]), first);
  }
  EXPECT_EQ(u2->Receive(zenthra::kAnySource, &p, zenthra::Wait::kNoWait), zenthra::Status::kNoPacket);
}

// A barrier with an explicit member list, joined by a unit with another list and left by a member
// that never arrives: the two that arrive are released without it.
TEST_F(UnitsE2E, LibraryBarrierReleasesWithoutAMemberThatLeft) {
  auto console = Project("bar", {{"u1", 1}, {"u2", 2}, {"u3", 3}});
  std::vector<std::unique_ptr<zenthra::Unit>> units;
  for (const char* name : {"u1", "u2", "u3"}) {
    zenthra::UnitArgs args{"127.0.0.1", server_.port(), "bar", name, 1};
    std::unique_ptr<zenthra::Unit> unit;
    ASSERT_EQ(zenthra::Unit::Register(args, &unit), zenthra::Status::kOk) << name;
    units.push_back(std::move(unit));
  }
  const uint16_t all[] = {1, 2, 3};
  const uint16_t only_two[] = {2};
  ASSERT_EQ(units[0]->BarrierAnnounce("grp", all), zenthra::Status::kOk);
  ASSERT_EQ(units[2]->BarrierAnnounce("grp"), zenthra::Status::kOk);
  ASSERT_EQ(units[2]->BarrierLeave(), zenthra::Status::kOk);

  auto first = std::async(std::launch::async, [&] { return units[0]->BarrierArrive(); });
  auto second = std::async(std::launch::async, [&] { return units[1]->Barrier("grp", only_two); });
  const auto limit = std::chrono::milliseconds(kWaitMs);
  bool released = first.wait_for(limit) == std::future_status::ready &&
                  second.wait_for(limit) == std::future_status::ready;
  if (!released) server_.Kill();  // so that the parked calls return and the test can end
  ASSERT_TRUE(released) << console->States(1) << " / " << console->States(2);
  EXPECT_EQ(first.get(), zenthra::Status::kOk);
  EXPECT_EQ(second.get(), zenthra::Status::kOk);
  for (uint16_t id : {1, 2})
    for (uint8_t state : {UNIT_BARRIER, UNIT_RUN_PENDING, UNIT_RUNNING})
      EXPECT_TRUE(console->WaitState(id, state))
          << id << " " << StateName(state) << " " << console->States(id);
}

// The project files shipped in examples/ run as they are, but on this test's server port.
struct ProjectFile {
  std::string name;
  std::vector<UnitEntry> units;
  std::vector<std::vector<std::string>> commands;  // command line words, per unit
};

std::optional<ProjectFile> LoadProjectFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  ProjectFile file;
  bool header = false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.back() != '\r') return std::nullopt;  // every line ends with CR LF
    line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    char name[64], host[64], user[64], password[64];
    int id = 0, x = 0, y = 0, port = 0;
    auto quote = line.find('"');
    if (std::sscanf(line.c_str(), "%63s %d %d %d %63s %d %63s %63s", name, &id, &x, &y, host, &port, user,
                    password) != 8 ||
        quote == std::string::npos)
      return std::nullopt;
    std::string command = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    if (!header) {
      header = true;
      file.name = name;
      if (std::string(host) != "localhost" || port != 2001 || std::string(password) != "00")
        return std::nullopt;
      continue;
    }
    if (std::string(host) != "localhost" || port != 1999) return std::nullopt;
    file.units.push_back({name, static_cast<uint16_t>(id)});
    std::istringstream words(command);
    std::vector<std::string> argv;
    for (std::string w; words >> w;) argv.push_back(w);
    file.commands.push_back(argv);
  }
  if (!header) return std::nullopt;
  return file;
}

class ExampleProject : public UnitsE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExampleProject, RunsToCompletion) {
  const std::string example = GetParam();
  auto file = LoadProjectFile(std::string(ZENTHRA_EXAMPLES_DIR) + "/" + example + "/" + example + ".txt");
  ASSERT_TRUE(file.has_value()) << "unreadable project file for " << example;
  ASSERT_EQ(file->name, example);
  auto console = Project(file->name, file->units);
  std::vector<std::unique_ptr<testkit::Process>> procs;
  for (size_t i = 0; i < file->units.size(); ++i) {
    auto argv = file->commands[i];
    ASSERT_FALSE(argv.empty());
    ASSERT_EQ(argv[0], "zenthra-" + example);
    procs.push_back(StartUnit(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), server_.port(),
                              file->name, file->units[i].name));
  }
  if (example == "echo") {
    ASSERT_TRUE(console->WaitState(1, UNIT_SCANF)) << console->States(1);
    for (char c : std::string("ok\r")) {
      size_t before = console->ScreenMessages(1);
      console->Key(1, c);
      const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
      while (console->ScreenMessages(1) == before && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  for (size_t i = 0; i < file->units.size(); ++i) {
    uint16_t id = file->units[i].id;
    ASSERT_TRUE(console->WaitState(id, UNIT_COMPLETED, 30000))
        << file->units[i].name << ": " << console->States(id) << "\n"
        << console->Screen(id);
  }
  for (size_t i = 0; i < file->units.size(); ++i) Bye(*console, file->units[i].id, *procs[i]);
}

INSTANTIATE_TEST_SUITE_P(UnitExamples, ExampleProject, ::testing::Values("hello", "pingpong", "pi", "echo"));

}  // namespace
