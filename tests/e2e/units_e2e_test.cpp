// The example units, built on the unit library, against the real queue server. A raw console peer
// registers the project, answers every notification the server sends it, records unit states and
// screen text, and sends the console's commands; the unit programs are started directly with the
// four arguments a console appends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/framing.h"
#include "common/unit_definition.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_console.h"
#include "testkit/server_process.h"
#include "zenthra/unit.h"

using namespace common;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 10000;

using Console = testkit::RawConsole;
using UnitEntry = testkit::RawConsole::UnitEntry;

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
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "ztrqs did not start\n" << server_->Tail(); }
  // The server traces every message; the end of its output is what explains a failure.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "%s\n", server_->Tail().c_str());
  }

  std::unique_ptr<Console> Project(const std::string& name, const std::vector<UnitEntry>& units) {
    auto console = std::make_unique<Console>(server_->port(), name, units, kWaitMs);
    EXPECT_TRUE(console->registered());
    return console;
  }

  // BYE ends a unit that waits for the end; its connection drops, which shows as GHOST.
  void Bye(Console& console, uint16_t id, testkit::Process& proc) {
    EXPECT_EQ(console.Command(MSG_BYE, id), std::optional<uint16_t>(MSG_ACK));
    EXPECT_EQ(proc.Wait(kWaitMs), std::optional<int>(0)) << proc.output();
    EXPECT_TRUE(console.WaitState(id, UNIT_GHOST)) << console.States(id);
  }

  std::unique_ptr<testkit::ServerProcess> server_ = testkit::StartQueueServer();
};

TEST_F(UnitsE2E, HelloPrintsCompletesAndEndsOnBye) {
  auto console = Project("hello", {{"hello", 1}});
  // As a console does after a remote start: the unit is expected, then registers in time.
  ASSERT_EQ(console->Command(MSG_REXEC_TRY, 1), std::optional<uint16_t>(MSG_ACK));
  ASSERT_TRUE(console->WaitState(1, UNIT_START_PENDING)) << console->States(1);
  auto hello = StartUnit("zenthra-hello", {"2"}, server_->port(), "hello", "hello");

  for (uint8_t state : {UNIT_STARTED, UNIT_RUNNING, UNIT_COMPLETED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  ASSERT_TRUE(console->WaitScreen(1, "done\n"));
  EXPECT_EQ(console->Screen(1),
            "Hello from unit hello (address 0101) of project hello.\nline 1 of 2\nline 2 of 2\ndone\n");
  EXPECT_FALSE(console->unterminated_screen_text());
  // A completed unit stays connected, shown COMPLETED, until the console ends it.
  EXPECT_FALSE(hello->Wait(200).has_value());
  Bye(*console, 1, *hello);
}

TEST_F(UnitsE2E, PingPongPausedAndResumedThenBouncesTheBall) {
  auto console = Project("pingpong", {{"ping", 1}, {"pong", 2}});
  auto pong = StartUnit("zenthra-pingpong", {"pong"}, server_->port(), "pingpong", "pong");
  for (uint8_t state : {UNIT_STARTED, UNIT_RUNNING, UNIT_RECV_BLOCK})
    ASSERT_TRUE(console->WaitState(2, state)) << StateName(state) << " after " << console->States(2);

  // PAUSE reaches the unit blocked in its receive: it parks as PAUSED until RUN, then waits again.
  ASSERT_EQ(console->Command(MSG_PAUSE, 2), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_PAUSE_PENDING, UNIT_PAUSED})
    ASSERT_TRUE(console->WaitState(2, state)) << StateName(state) << " after " << console->States(2);
  ASSERT_EQ(console->Command(MSG_RUN, 2), std::optional<uint16_t>(MSG_ACK));
  for (uint8_t state : {UNIT_RUN_PENDING, UNIT_RUNNING, UNIT_RECV_BLOCK})
    ASSERT_TRUE(console->WaitState(2, state)) << StateName(state) << " after " << console->States(2);

  auto ping = StartUnit("zenthra-pingpong", {"ping", "2", "40"}, server_->port(), "pingpong", "ping");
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
      StartUnit("zenthra-pi", {"master", "300000", "2", "3", "4"}, server_->port(), "pi", "master"));
  for (int i = 1; i <= 3; ++i)
    procs.push_back(StartUnit("zenthra-pi", {"worker"}, server_->port(), "pi", "worker" + std::to_string(i)));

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
  auto echo = StartUnit("zenthra-echo", {}, server_->port(), "echo", "echo");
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
  auto echo = StartUnit("zenthra-echo", {}, server_->port(), "echo", "echo");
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
  auto first = StartUnit("zenthra-hello", {"0"}, server_->port(), "hello", "hello");
  ASSERT_TRUE(console->WaitState(1, UNIT_COMPLETED)) << console->States(1);

  struct Case {
    const char* what;
    std::string project, unit;
    uint16_t port;
    std::string expected;
  };
  const Case cases[] = {
      {"unknown unit", "hello", "nobody", server_->port(), "failed: refused by the queue server"},
      {"unknown project", "nosuch", "hello", server_->port(), "failed: refused by the queue server"},
      {"unit already connected", "hello", "hello", server_->port(), "failed: refused by the queue server"},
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
  auto again = StartUnit("zenthra-hello", {"0"}, server_->port(), "hello", "hello");
  for (uint8_t state : {UNIT_STARTED, UNIT_COMPLETED})
    ASSERT_TRUE(console->WaitState(1, state)) << StateName(state) << " after " << console->States(1);
  Bye(*console, 1, *again);
}

// The library in this process against the real server: what a send tells about the packet's fate.
TEST_F(UnitsE2E, LibrarySendTellsWhetherTheServerStoredThePacket) {
  auto console = Project("store", {{"u1", 1}, {"u2", 2}, {"u3", 3}});
  auto join = [&](const char* name) {
    zenthra::UnitArgs args{"127.0.0.1", server_->port(), "store", name, 1};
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
    zenthra::UnitArgs args{"127.0.0.1", server_->port(), "bar", name, 1};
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
  if (!released) server_->Kill();  // so that the parked calls return and the test can end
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
    procs.push_back(StartUnit(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                              server_->port(), file->name, file->units[i].name));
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
