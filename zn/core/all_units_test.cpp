// Project > Start all units / Stop all / Bye all against the real queue server and RUNHOSTSV, with
// real unit programs.
#include "zn/core/all_units.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "testkit/free_port.h"
#include "zn/core/commands.h"
#include "zn/core/queue_client.h"
#include "zn/core/rexec_client.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

class AllUnitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rexec_port_ = testkit::FreePort();
    rexec_ = StartRexecServer(rexec_port_);
    ASSERT_NE(rexec_, nullptr);
    qs_port_ = testkit::FreePort();
    qs_ = StartQueueServer(qs_port_);
    ASSERT_NE(qs_, nullptr);
    SetProject(c_, "P1", qs_port_, {{"E1", 1}, {"E2", 2}, {"BAD", 3}});
    const char* commands[] = {"zenthra-echo", "zenthra-echo", "zenthra-no-such-program"};
    for (int i = 0; i < 3; ++i) {
      CopyField(c_.project.units[i].host, "127.0.0.1");
      c_.project.units[i].port = rexec_port_;
      CopyField(c_.project.units[i].command_line, commands[i]);
    }
  }
  void TearDown() override {
    for (int i = 0; i < c_.project.count; ++i) {
      if (c_.project.units[i].process_handle != 0) KillUnit(c_, c_.project.units[i]);
    }
  }

  bool EchoesAre(bool connected) const {
    for (int i = 0; i < 2; ++i) {
      if (ProgramNotConnected(c_.project.units[i].state) == connected) return false;
    }
    return true;
  }

  ScriptedUi ui_;
  Console c_{ui_};
  uint16_t rexec_port_ = 0;
  uint16_t qs_port_ = 0;
  std::unique_ptr<testkit::ServerProcess> rexec_;
  std::unique_ptr<testkit::ServerProcess> qs_;
};

TEST_F(AllUnitsTest, StartsEveryUnitThenStopsAndEndsThoseConnected) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());

  std::vector<std::string> progress;
  auto record = [&](int done, int total) {
    progress.push_back(AllUnitsProgressText(AllUnitsAction::kStart, done, total));
  };
  AllUnitsResult r = AllUnitsCommand(c_, AllUnitsAction::kStart, record);
  EXPECT_EQ(progress,
            (std::vector<std::string>{"Starting 1 of 3...", "Starting 2 of 3...", "Starting 3 of 3..."}));
  EXPECT_EQ(r.total, 3);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.summary, "Started 2 of 3 units, 1 failed");
  EXPECT_EQ(c_.project.units[2].state, UNIT_REXEC_FAILED);
  EXPECT_EQ(c_.selected_unit, 2);  // nothing was selected: the failure is, as Unit > Rexec shows it
  EXPECT_NE(c_.project.units[0].process_handle, 0u);
  ASSERT_TRUE(PumpQueue(c_, ui_, 10000, [&] { return EchoesAre(true); }));

  // A second start leaves the connected units alone: only the failed one is tried again.
  c_.selected_unit = 0;
  r = AllUnitsCommand(c_, AllUnitsAction::kStart);
  EXPECT_EQ(r.total, 1);
  EXPECT_EQ(c_.selected_unit, 0);  // the user's selection is kept
  EXPECT_FALSE(ui_.Shown("Rexec", "Can not run twice."));

  r = AllUnitsCommand(c_, AllUnitsAction::kStop);
  EXPECT_EQ(r.total, 2);
  EXPECT_EQ(r.summary, "Stopped 2 of 2 units");
  ASSERT_TRUE(PumpQueue(c_, ui_, 10000, [&] {
    return c_.project.units[0].state != UNIT_SCANF && c_.project.units[1].state != UNIT_SCANF;
  }));

  r = AllUnitsCommand(c_, AllUnitsAction::kBye);
  EXPECT_EQ(r.total, 2);
  ASSERT_TRUE(PumpQueue(c_, ui_, 10000, [&] { return EchoesAre(false); }));
  EXPECT_EQ(AllUnitsCommand(c_, AllUnitsAction::kBye).summary, "No unit to say bye to");
}

TEST_F(AllUnitsTest, WithoutTheQueueServerNothingIsToldAndTheStatusSaysSo) {
  c_.project.units[0].state = UNIT_RUNNING;  // as a project saved while it ran
  for (AllUnitsAction action : {AllUnitsAction::kStop, AllUnitsAction::kBye}) {
    int calls = 0;
    const AllUnitsResult r = AllUnitsCommand(c_, action, [&](int, int) { ++calls; });
    EXPECT_EQ(r.total, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.summary, "Not registered: no unit can be told");
  }
  EXPECT_EQ(c_.project.units[0].state, UNIT_RUNNING);
}

TEST(AllUnitsRules, WhichUnitsEachActionTakes) {
  const struct {
    int state;
    bool start, stop, bye;
  } cases[] = {
      {UNIT_NO_SERVER, true, false, false},      {UNIT_GHOST, true, false, false},
      {UNIT_REXEC_FAILED, true, false, false},   {UNIT_START_TIMEOUT, true, false, false},
      {UNIT_START_PENDING, false, false, false}, {UNIT_RUNNING, false, true, true},
      {UNIT_SCANF, false, true, true},           {UNIT_STOPPED, false, false, true},
      {UNIT_COMPLETED, false, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.state);
    EXPECT_EQ(AllUnitsApplies(AllUnitsAction::kStart, k.state), k.start);
    EXPECT_EQ(AllUnitsApplies(AllUnitsAction::kStop, k.state), k.stop);
    EXPECT_EQ(AllUnitsApplies(AllUnitsAction::kBye, k.state), k.bye);
  }
}

}  // namespace
