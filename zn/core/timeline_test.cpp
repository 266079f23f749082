// The run's record: intervals from state reports, the rings' bounds, a new run, the ends, the shares,
// the trace file read back as a viewer reads it, and the record fed by the console against a real
// queue server.
#include "zn/core/timeline.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "testkit/free_port.h"
#include "testkit/trace_check.h"
#include "zn/core/commands.h"
#include "zn/core/queue_client.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

// A clock the test moves by hand.
struct FakeClock {
  int64_t now = 1'000'000;
  Timeline::ClockFn fn() {
    return [this] { return now; };
  }
};

Project TwoUnits() {
  Project p;
  p.count = 2;
  p.units[0] = UnitDefaults();
  CopyField(p.units[0].name, "master");
  p.units[0].state = UNIT_GHOST;
  p.units[1] = UnitDefaults();
  CopyField(p.units[1].name, "worker");
  p.units[1].state = UNIT_GHOST;
  return p;
}

struct Span {
  int state;
  int64_t begin;
  int64_t end;
  bool operator==(const Span&) const = default;
};
std::vector<Span> Spans(const Timeline& t, int index) {
  std::vector<Span> out;
  for (const TimelineInterval& in : t.Unit(index)->intervals)
    out.push_back({in.state, in.begin_us, in.end_us});
  return out;
}
constexpr int64_t kOpen = TimelineInterval::kOpenEnd;

TEST(Timeline, ReportsMakeIntervalsAndARepeatedStateChangesNothing) {
  FakeClock clock;
  Timeline t(16, 16, clock.fn());
  EXPECT_FALSE(t.started());
  t.StateReported(0, "early", UNIT_RUNNING);  // before any run: not recorded
  EXPECT_EQ(t.UnitCount(), 0);

  clock.now += 500;  // the origin is the registration, not the clock's zero
  t.Begin(TwoUnits());
  const struct {
    int64_t at;
    int state;
  } reports[] = {{10, UNIT_STARTED}, {20, UNIT_RUNNING}, {35, UNIT_RECV_BLOCK},
                 {50, UNIT_RUNNING}, {60, UNIT_RUNNING}, {90, UNIT_COMPLETED}};
  const int64_t origin = clock.now;
  for (const auto& r : reports) {
    clock.now = origin + r.at;
    const uint64_t before = t.revision();
    t.StateReported(0, "master", r.state);
    // The view repaints on a new revision; a repeated report is no change.
    if (r.at == 60)
      EXPECT_EQ(t.revision(), before);
    else
      EXPECT_GT(t.revision(), before);
  }
  clock.now = origin + 100;
  EXPECT_EQ(t.Now(), 100);
  EXPECT_EQ(Spans(t, 0), (std::vector<Span>{{UNIT_GHOST, 0, 10},
                                            {UNIT_STARTED, 10, 20},
                                            {UNIT_RUNNING, 20, 35},
                                            {UNIT_RECV_BLOCK, 35, 50},
                                            {UNIT_RUNNING, 50, 90},
                                            {UNIT_COMPLETED, 90, kOpen}}));
  EXPECT_EQ(Spans(t, 1), (std::vector<Span>{{UNIT_GHOST, 0, kOpen}}));
  EXPECT_EQ(t.Unit(2), nullptr);

  // The end of the run closes what is open and freezes the present; nothing is recorded after it.
  t.Finish();
  clock.now += 1000;
  t.StateReported(1, "worker", UNIT_NO_SERVER);
  t.Mark(1, TimelineMarkKind::kKill);
  EXPECT_TRUE(t.finished());
  EXPECT_EQ(t.Now(), 100);
  EXPECT_EQ(Spans(t, 1), (std::vector<Span>{{UNIT_GHOST, 0, 100}}));
  EXPECT_TRUE(t.Unit(1)->marks.empty());
}

TEST(Timeline, TheRingsDropTheOldestWithAMark) {
  FakeClock clock;
  Timeline t(3, 2, clock.fn());
  t.Begin(TwoUnits());
  const int64_t origin = clock.now;
  const int states[] = {UNIT_STARTED, UNIT_RUNNING, UNIT_BARRIER, UNIT_RUNNING};
  for (int k = 0; k < 4; ++k) {
    clock.now = origin + 10 * (k + 1);
    t.StateReported(0, "master", states[k]);
  }
  // GHOST (0-10) and STARTED (10-20) went; the record is whole from 20 on.
  EXPECT_EQ(Spans(t, 0),
            (std::vector<Span>{{UNIT_RUNNING, 20, 30}, {UNIT_BARRIER, 30, 40}, {UNIT_RUNNING, 40, kOpen}}));
  const TimelineUnit& u = *t.Unit(0);
  EXPECT_EQ(u.dropped, 2u);
  ASSERT_EQ(u.marks.size(), 1u);
  EXPECT_EQ(u.marks[0].kind, TimelineMarkKind::kDropped);
  EXPECT_EQ(u.marks[0].at_us, 20);
  EXPECT_EQ(u.marks[0].value, 2);

  // Marks have a ring of their own; the dropped mark stays first and is not counted in it.
  for (int k = 0; k < 3; ++k) {
    clock.now = origin + 50 + k;
    t.Mark(0, TimelineMarkKind::kPause);
  }
  ASSERT_EQ(u.marks.size(), 3u);
  EXPECT_EQ(u.marks[0].kind, TimelineMarkKind::kDropped);
  EXPECT_EQ(u.marks[0].value, 3);
  EXPECT_EQ(u.marks[0].at_us, 50);
  EXPECT_EQ(u.marks[1].at_us, 51);
  EXPECT_EQ(u.marks[2].at_us, 52);
  // The other unit kept all it had.
  EXPECT_EQ(t.Unit(1)->dropped, 0u);
  EXPECT_TRUE(t.Unit(1)->marks.empty());
  // A trace viewer sees where the record is whole from.
  const testkit::TraceCheck check = testkit::CheckTrace(TraceJson(t, "p"));
  ASSERT_TRUE(check.problems.empty()) << check.problems.front();
  ASSERT_EQ(check.instants.at(1).size(), 3u);
  EXPECT_EQ(check.instants.at(1)[0].name, "dropped oldest");
  EXPECT_EQ(check.instants.at(1)[0].at, 50);
  EXPECT_EQ(check.spans.at(1).front().begin, 20);
}

TEST(Timeline, ANewRunClearsTheRecord) {
  FakeClock clock;
  Timeline t(16, 16, clock.fn());
  t.Begin(TwoUnits());
  clock.now += 40;
  t.StateReported(0, "master", UNIT_RUNNING);
  t.Mark(1, TimelineMarkKind::kStart);
  t.StateReported(5, "late", UNIT_STARTED);  // a unit the record did not know grows it
  EXPECT_EQ(t.UnitCount(), 6);
  EXPECT_EQ(t.Unit(5)->name, "late");
  // A unit deleted from the project takes its rows along; the others follow it down.
  t.RemoveUnit(0);
  EXPECT_EQ(t.UnitCount(), 5);
  EXPECT_EQ(t.Unit(0)->name, "worker");
  EXPECT_EQ(t.Unit(0)->marks.size(), 1u);
  const uint64_t generation = t.generation();

  clock.now += 1000;
  Project next;
  next.count = 1;
  next.units[0] = UnitDefaults();
  CopyField(next.units[0].name, "solo");
  next.units[0].state = UNIT_GHOST;
  t.Begin(next);
  EXPECT_GT(t.generation(), generation);
  EXPECT_EQ(t.Now(), 0);
  ASSERT_EQ(t.UnitCount(), 1);
  EXPECT_EQ(t.Unit(0)->name, "solo");
  EXPECT_EQ(Spans(t, 0), (std::vector<Span>{{UNIT_GHOST, 0, kOpen}}));
  EXPECT_TRUE(t.Unit(0)->marks.empty());
}

TEST(Timeline, EndsAreMarkedAsTheLaunchersTellThem) {
  const struct {
    int exit_code;
    bool marked;
    TimelineMarkKind kind;
    int64_t value;
  } cases[] = {{-1, false, {}, 0},
               {0, true, TimelineMarkKind::kExit, 0},
               {3, true, TimelineMarkKind::kExit, 3},
               {128, true, TimelineMarkKind::kExit, 128},
               {128 + 9, true, TimelineMarkKind::kSignal, 9},
               {128 + 15, true, TimelineMarkKind::kSignal, 15},
               {255, true, TimelineMarkKind::kExit, 255}};
  for (const auto& c : cases) {
    FakeClock clock;
    Timeline t(16, 16, clock.fn());
    t.Begin(TwoUnits());
    t.Ended(1, c.exit_code);
    const auto& marks = t.Unit(1)->marks;
    ASSERT_EQ(marks.size(), c.marked ? 1u : 0u) << c.exit_code;
    if (!c.marked) continue;
    EXPECT_EQ(marks[0].kind, c.kind) << c.exit_code;
    EXPECT_EQ(marks[0].value, c.value) << c.exit_code;
  }
}

TEST(Timeline, SharesOfTheTimeEachProgramWasLive) {
  FakeClock clock;
  Timeline t(16, 16, clock.fn());
  t.Begin(TwoUnits());
  const int64_t origin = clock.now;
  // master (ms): GHOST 0-100, RUNNING 100-400, RECV BLOCK 400-600, BARRIER 600-700, SCANF 700-800,
  // PAUSED 800-900, RUNNING 900-1100, COMPLETED from 1100; its live time is 100-1100. worker never
  // starts.
  const struct {
    int64_t at_ms;
    int state;
  } reports[] = {{100, UNIT_RUNNING}, {400, UNIT_RECV_BLOCK}, {600, UNIT_BARRIER},   {700, UNIT_SCANF},
                 {800, UNIT_PAUSED},  {900, UNIT_RUNNING},    {1100, UNIT_COMPLETED}};
  for (const auto& r : reports) {
    clock.now = origin + 1000 * r.at_ms;
    t.StateReported(0, "master", r.state);
  }
  clock.now = origin + 5'000'000;  // the wait after the end counts for nothing
  const std::vector<UnitStateShares> shares = StateShares(t);
  ASSERT_EQ(shares.size(), 2u);
  const UnitStateShares& m = shares[0];
  EXPECT_EQ(m.total_us, 1'000'000);
  EXPECT_EQ(m.running_us, 500'000);
  EXPECT_EQ(m.recv_block_us, 200'000);
  EXPECT_EQ(m.barrier_us, 100'000);
  EXPECT_EQ(m.scanf_us, 100'000);
  EXPECT_EQ(m.paused_us, 100'000);
  EXPECT_DOUBLE_EQ(m.Share(m.running_us), 0.5);
  EXPECT_EQ(shares[1].total_us, 0);
  EXPECT_EQ(shares[1].Share(0), 0.0);  // an empty span divides by nothing

  EXPECT_EQ(StateSharesTable(shares),
            "unit          live  running  recv block  barrier   input  paused\n"
            "master     1.000 s    50.0%       20.0%    10.0%   10.0%   10.0%\n"
            "worker     0.000 s        -           -        -       -       -\n");
  EXPECT_EQ(StateSharesTable({}), "");
}

TEST(TimelineTrace, TheJsonReadsBackAsTheRecord) {
  FakeClock clock;
  Timeline t(16, 16, clock.fn());
  Project p = TwoUnits();
  // Names come from files: a quote, a control character and a byte that is not UTF-8 still parse.
  CopyField(p.units[1].name, std::string("w\"1\x01\xe9"));
  t.Begin(p);
  const int64_t origin = clock.now;
  clock.now = origin + 100;
  t.Mark(0, TimelineMarkKind::kStart);
  t.StateReported(0, "master", UNIT_RUNNING);
  clock.now = origin + 250;
  t.StateReported(0, "master", UNIT_COMPLETED);
  clock.now = origin + 300;
  t.Ended(0, 0);
  t.Ended(1, 128 + 9);
  t.StateReported(1, "", 106);  // a value without a name of its own
  clock.now = origin + 400;

  const testkit::TraceCheck check = testkit::CheckTrace(TraceJson(t, "pi"));
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_EQ(check.display_time_unit, "ms");
  EXPECT_EQ(check.process_names, (std::map<int, std::string>{{1, "pi"}}));
  EXPECT_EQ(check.thread_names, (std::map<int, std::string>{{1, "master"}, {2, "w\"1\x01\xc3\xa9"}}));
  ASSERT_EQ(check.spans.at(1).size(), 3u);
  const std::vector<std::tuple<std::string, double, double>> master = {
      {"GHOST", 0, 100}, {"RUNNING", 100, 250}, {"COMPLETED", 250, 400}};  // open: to the present
  for (size_t k = 0; k < master.size(); ++k) {
    EXPECT_EQ(check.spans.at(1)[k].name, std::get<0>(master[k]));
    EXPECT_EQ(check.spans.at(1)[k].begin, std::get<1>(master[k]));
    EXPECT_EQ(check.spans.at(1)[k].end, std::get<2>(master[k]));
  }
  ASSERT_EQ(check.spans.at(2).size(), 2u);
  EXPECT_EQ(check.spans.at(2)[1].name, "state 106");
  ASSERT_EQ(check.instants.at(1).size(), 2u);
  EXPECT_EQ(check.instants.at(1)[0].name, "start");
  EXPECT_EQ(check.instants.at(1)[0].at, 100);
  EXPECT_EQ(check.instants.at(1)[1].name, "exit code 0");
  ASSERT_EQ(check.instants.at(2).size(), 1u);
  EXPECT_EQ(check.instants.at(2)[0].name, "signal 9");

  // The reader the test relies on refuses what a viewer would.
  for (const char* broken : {"{\"traceEvents\":[{}]}", "{\"traceEvents\":[],}", "{\"a\":\"\xe9\"}"})
    EXPECT_FALSE(testkit::CheckTrace(broken).problems.empty()) << broken;
}

TEST(TimelineTrace, TheFileIsCheckedFirstAndReplacedWhole) {
  char pattern[] = "/tmp/zenthra-timeline-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/run.json";
  std::ofstream(file) << "old";
  mkdir((dir + "/sub").c_str(), 0755);
  const struct {
    std::string path;
    std::string problem;  // a part of it; "" for none
  } cases[] = {{file, ""},
               {dir + "/new.json", ""},
               {"", "no file name given"},
               {dir + "/sub", "is a folder"},
               {dir + "/missing/run.json", "the folder " + dir + "/missing does not exist"},
               {"/dev/null", "is not a regular file"}};
  for (const auto& c : cases) {
    const std::string problem = TraceFileProblem(c.path);
    if (c.problem.empty())
      EXPECT_EQ(problem, "") << c.path;
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.path << ": " << problem;
  }

  FakeClock clock;
  Timeline t(16, 16, clock.fn());
  t.Begin(TwoUnits());
  std::string error;
  ASSERT_TRUE(WriteTraceFile(t, "pi", file, error)) << error;
  std::stringstream written;
  written << std::ifstream(file).rdbuf();
  EXPECT_EQ(written.str(), TraceJson(t, "pi"));
  EXPECT_FALSE(WriteTraceFile(t, "pi", dir + "/missing/run.json", error));
  EXPECT_NE(error.find("does not exist"), std::string::npos);
  // Nothing was left beside the file.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries += e.path() != dir + "/sub" ? 1 : 0;
  EXPECT_EQ(entries, 1);
  std::filesystem::remove_all(dir);
}

// The console feeds the record where it applies reports and performs its acts.
class TimelineConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testkit::FreePort();
    server_ = StartQueueServer(port_);
    ASSERT_NE(server_, nullptr);
    SetProject(c_, "P1", port_, {{"U1", 1}, {"U2", 2}});
  }
  std::vector<int> States(int index) const {
    std::vector<int> out;
    for (const TimelineInterval& in : c_.timeline.Unit(index)->intervals) out.push_back(in.state);
    return out;
  }
  std::vector<TimelineMarkKind> Marks(int index) const {
    std::vector<TimelineMarkKind> out;
    for (const TimelineMark& m : c_.timeline.Unit(index)->marks) out.push_back(m.kind);
    return out;
  }

  uint16_t port_ = 0;
  std::unique_ptr<testkit::ServerProcess> server_;
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(TimelineConsoleTest, ReportsAndActsOfARunAreRecordedAndANewRegistrationStartsAfresh) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  ASSERT_TRUE(c_.timeline.started());
  ASSERT_EQ(c_.timeline.UnitCount(), 2);
  EXPECT_EQ(c_.timeline.Unit(1)->name, "U2");

  UnitPeer unit(port_, "P1", "U2");
  ASSERT_TRUE(unit.registered());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[1].state == UNIT_STARTED; }));
  ASSERT_TRUE(unit.EnterScanf());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[1].state == UNIT_SCANF; }));
  // A report the server repeats is one interval.
  UnitDefinition again = c_.project.units[1];
  EXPECT_EQ(UpdateUnitState(c_, again), 0);
  EXPECT_EQ(States(1), (std::vector<int>{UNIT_GHOST, UNIT_STARTED, UNIT_SCANF}));

  c_.selected_unit = 1;
  for (int command : {IDM_U_PAUSE, IDM_U_RUN, IDM_U_STOP, IDM_U_BYE}) DispatchCommand(c_, command);
  EXPECT_EQ(Marks(1), (std::vector<TimelineMarkKind>{TimelineMarkKind::kPause, TimelineMarkKind::kRun,
                                                     TimelineMarkKind::kStop, TimelineMarkKind::kBye}));
  EXPECT_TRUE(Marks(0).empty());

  // Leaving the server ends the run: the record stays as it was, its present frozen.
  const int state_at_end = c_.project.units[1].state;
  DispatchCommand(c_, IDM_PROJECT_DISCONNECT);
  EXPECT_TRUE(c_.timeline.finished());
  EXPECT_EQ(States(1).back(), state_at_end);
  EXPECT_EQ(c_.timeline.Unit(1)->intervals.back().end_us, c_.timeline.Now());
  const uint64_t generation = c_.timeline.generation();
  DispatchCommand(c_, IDM_PROJECT_REGISTER);  // attached again: a new run of the record
  ASSERT_TRUE(c_.queue.connected());
  EXPECT_GT(c_.timeline.generation(), generation);
  EXPECT_FALSE(c_.timeline.finished());
  EXPECT_TRUE(Marks(1).empty());
  // What the console knew until the download, then the server's state.
  EXPECT_EQ(States(1).front(), UNIT_NO_SERVER);
  EXPECT_EQ(States(1).back(), c_.project.units[1].state);
  EXPECT_NE(c_.project.units[1].state, UNIT_NO_SERVER);
}

}  // namespace
