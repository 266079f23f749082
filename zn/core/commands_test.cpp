// The command dispatcher, start-up and the close handling, and the unit screens' own cases.
#include "zn/core/commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "testkit/free_port.h"
#include "testkit/temp_dir.h"
#include "zn/core/queue_client.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/unit_screens.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_.Attach(&c_); }
  std::string Write(const std::string& name, const std::string& content) {
    return temp_.Write(name, content);
  }
  std::string Read(const std::string& name) { return temp_.Read(name); }

  testkit::TempDir temp_{"commands"};
  const std::string dir_ = temp_.path();
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(CommandsTest, StartWithoutAProject) {
  ConsoleStart(c_, "");
  EXPECT_EQ(ui_.caption, "Zenthra Console - (untitled)");
  EXPECT_TRUE(ui_.tray_icon);
  EXPECT_EQ(ui_.tray_tip, "ZTRCon((untitled))");
  EXPECT_FALSE(ui_.trace_shown);  // the start-up toggles it off
  EXPECT_FALSE(c_.trace_shown);
  EXPECT_STREQ(c_.project.name, "NONAME");
  EXPECT_STREQ(c_.project.server_host, "localhost");
  EXPECT_EQ(c_.project.server_port, 2001);
  EXPECT_EQ(c_.project.count, 0);
  EXPECT_EQ(c_.selected_unit, -1);
  EXPECT_EQ(FieldText(c_.tools_unit.command_line), "calc.exe");

  // Ctrl+M twice: shown, then hidden again.
  DispatchCommand(c_, IDM_VIEW_TRACE);
  EXPECT_TRUE(ui_.trace_shown);
  DispatchCommand(c_, IDM_VIEW_TRACE);
  EXPECT_FALSE(ui_.trace_shown);
}

TEST_F(CommandsTest, StartWithAProjectFileLoadsIt) {
  const std::string path =
      Write("demo.txt", "P 0 0 0 qs 2002 guest 00 \"\"\r\nU1 1 10 20 h 1999 guest 00 \"prog\"\r\n");
  for (const std::string& given : {path, "\"" + path + "\""}) {
    ScriptedUi ui;
    Console c{ui};
    ConsoleStart(c, given);
    EXPECT_EQ(c.project.count, 1);
    EXPECT_EQ(FieldText(c.project.path), path);
    EXPECT_EQ(ui.caption, "Zenthra Console - demo.txt");
    EXPECT_EQ(ui.tray_tip, "ZTRCon(demo.txt)");
    EXPECT_EQ(c.project.dirty, 0);
  }

  // A file that cannot be read: logged, and the empty project stays bound to the path.
  TraceLogMark mark;
  ScriptedUi ui;
  Console c{ui};
  ConsoleStart(c, dir_ + "/missing.txt");
  EXPECT_TRUE(mark.Logged("can not read: " + dir_ + "/missing.txt"));
  EXPECT_EQ(c.project.count, 0);
  EXPECT_EQ(FieldText(c.project.path), dir_ + "/missing.txt");
  EXPECT_EQ(ui.caption, "Zenthra Console - missing.txt");
}

TEST_F(CommandsTest, CountersAndWindowCommands) {
  ConsoleStart(c_, "");
  TraceLogMark mark;
  for (int i = 0; i < 3; ++i) DispatchCommand(c_, IDM_TOOLS_TEST);
  MainWindowChar(c_);
  MainWindowChar(c_);
  EXPECT_EQ(mark.lines(),
            (std::vector<std::string>{"test...0", "test...1", "test...2", "KEYSTROKE:001", "KEYSTROKE:002"}));
  DispatchCommand(c_, IDM_VIEW_HIDE);
  EXPECT_FALSE(c_.shown);
  EXPECT_FALSE(ui_.window_shown);
  DispatchCommand(c_, IDM_VIEW_SHOW);
  EXPECT_TRUE(c_.shown);
  DispatchCommand(c_, IDM_TOOLS_DELICON);
  EXPECT_FALSE(ui_.tray_icon);
  DispatchCommand(c_, IDM_ABOUT);
  EXPECT_EQ(ui_.CountCalls("AboutBox"), 1);
  EXPECT_FALSE(IsConsoleCommand(40003));
  EXPECT_TRUE(IsConsoleCommand(IDM_U_VIEW));
  EXPECT_EQ(DispatchCommand(c_, 40003), 0);
}

TEST_F(CommandsTest, ClosingOffersToSaveAndCancelKeepsTheConsoleRunning) {
  const uint16_t port = testkit::FreePort();
  auto qs = StartQueueServer(port);
  ASSERT_NE(qs, nullptr);
  for (MsgAnswer answer : {MsgAnswer::kCancel, MsgAnswer::kNo, MsgAnswer::kYes}) {
    SCOPED_TRACE(static_cast<int>(answer));
    // A project of its own each time: closing disconnects and leaves the project on the server.
    const std::string saved = "P" + std::to_string(static_cast<int>(answer)) + " 0 0 0 127.0.0.1 " +
                              std::to_string(port) + " guest 00 \"\"\r\n";
    const std::string path = Write("p.txt", saved);
    ScriptedUi ui;
    Console c{ui};
    ui.Attach(&c);
    ConsoleStart(c, path);
    DispatchCommand(c, IDM_PROJECT_REGISTER);
    ASSERT_TRUE(c.queue.connected());
    DispatchCommand(c, IDM_EDIT_INSERT);
    ASSERT_EQ(c.project.dirty, 1);
    ui.answers.push_back(answer);
    DispatchCommand(c, IDM_EXIT);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, "Save current changes in p.txt?");
    if (answer == MsgAnswer::kCancel) {
      EXPECT_FALSE(c.closed);
      EXPECT_FALSE(ui.destroyed);
      EXPECT_TRUE(c.queue.connected());  // nothing was disconnected
      DispatchCommand(c, IDM_PROJECT_UNREGISTER);
      PumpQueue(c, ui, 5000, [&] { return !c.queue.connected(); });
      continue;
    }
    EXPECT_TRUE(c.closed);
    EXPECT_TRUE(ui.destroyed);
    EXPECT_FALSE(ui.tray_icon);
    EXPECT_FALSE(c.queue.connected());
    if (answer == MsgAnswer::kYes)
      EXPECT_EQ(Read("p.txt"), saved + "UNKNOWN 0 100 100 localhost 1999 guest 00 \"\"\r\n");
    else
      EXPECT_EQ(Read("p.txt"), saved);
  }
}

TEST_F(CommandsTest, YesWhoseSaveFailsKeepsTheConsoleRunning) {
  ConsoleStart(c_, "");
  DispatchCommand(c_, IDM_EDIT_INSERT);
  ui_.answers.push_back(MsgAnswer::kYes);
  // Untitled: Save becomes Save As, and the chooser is cancelled.
  DispatchCommand(c_, IDM_EXIT);
  EXPECT_EQ(ui_.CountCalls("ChooseSaveFile"), 1);
  EXPECT_FALSE(c_.closed);
  EXPECT_FALSE(ui_.destroyed);

  // A clean project closes without a question.
  c_.project.dirty = 0;
  ui_.boxes.clear();
  EXPECT_TRUE(ConsoleClose(c_));
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(CommandsTest, UnitCommandsWithoutAConnectionSelectTheUnitAndSendNothing) {
  SetProject(c_, "P1", 1, {{"U1", 1}, {"U2", 2}});
  for (int command : {IDM_U_RUN, IDM_U_STOP, IDM_U_PAUSE, IDM_U_BYE}) {
    SCOPED_TRACE(command);
    c_.project.units[0].highlighted = 0;
    c_.selected_unit = 0;
    TraceLogMark mark;
    DispatchCommand(c_, command);
    EXPECT_EQ(c_.project.units[0].highlighted, 1);
    EXPECT_EQ(mark.lines(),
              (std::vector<std::string>{"AsyncOff (INVALID_SOCKET)", "SocketAsyncOn (INVALID_SOCKET)"}));
  }
}

TEST_F(CommandsTest, UnitCommandsNeedASelection) {
  const uint16_t port = testkit::FreePort();
  auto qs = StartQueueServer(port);
  ASSERT_NE(qs, nullptr);
  SetProject(c_, "P1", port, {{"U1", 1}, {"U2", 2}});
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  c_.selected_unit = -1;
  ui_.calls.clear();
  for (int command : {IDM_U_RUN, IDM_U_STOP, IDM_U_PAUSE, IDM_U_BYE, IDM_U_PROPER, IDM_U_VIEW}) {
    DispatchCommand(c_, command);
  }
  EXPECT_TRUE(ui_.calls.empty());

  // With a selection: the unit is raised and highlighted, then the RUN goes out, and the server
  // reports the unit RUN PENDING.
  c_.selected_unit = 0;
  DispatchCommand(c_, IDM_U_RUN);
  EXPECT_EQ(c_.project.units[0].highlighted, 1);
  EXPECT_EQ(c_.map.stacking_order[1], 0);
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_RUN_PENDING; }));
  DispatchCommand(c_, IDM_U_PAUSE);
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_PAUSE_PENDING; }));
  DispatchCommand(c_, IDM_U_STOP);
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_STOP_PENDING; }));
}

TEST_F(CommandsTest, ViewScreenBeforeRegistrationOpensABlankScreenOnce) {
  SetProject(c_, "P1", 1, {{"U1", 1}});
  c_.selected_unit = 0;
  TraceLogMark mark;
  DispatchCommand(c_, IDM_U_VIEW);
  EXPECT_TRUE(mark.Logged("VIEW Screen"));
  ASSERT_NE(c_.screens[0].buffer, nullptr);
  EXPECT_EQ(ui_.CountCalls("OpenScreenWindow 0 U1"), 1);
  const int window = c_.screens[0].window;
  EXPECT_NE(window, 0);

  DispatchCommand(c_, IDM_U_VIEW);
  EXPECT_TRUE(ui_.Shown("UnitWindowCreate", "Can not CReate Unit Window"));
  EXPECT_EQ(c_.screens[0].window, window);

  // Text while the window is open is repainted; after the user closes it, it opens again.
  const int repaints = ui_.repaints;
  UnitScreenAppend(c_, 0, "abc\r\n");
  EXPECT_EQ(ui_.repaints, repaints + 1);
  EXPECT_EQ(c_.screens[0].buffer->row, 2);
  ui_.open_windows.clear();  // the user closes it
  UnitScreenWindowClosed(c_, 0);
  DispatchCommand(c_, IDM_U_VIEW);
  EXPECT_EQ(ui_.CountCalls("OpenScreenWindow 0 U1"), 2);
  EXPECT_EQ(c_.screens[0].buffer->cell(0, 0), 'a');  // the buffer outlived the window

  UnitsScreensCleanUp(c_);
  EXPECT_TRUE(ui_.open_windows.empty());
  EXPECT_EQ(c_.screens[0].buffer, nullptr);
}

TEST_F(CommandsTest, PrintedTextForASlotWithoutBufferGetsABlankScreenFirst) {
  SetProject(c_, "P1", 1, {{"U1", 1}, {"U7", 7}});
  c_.queue.proid = 0x0300;
  const int index = PrintedTextTarget(c_, 0x0107, "late");
  ASSERT_EQ(index, 1);
  PrintedTextAppend(c_, index, "late");
  ASSERT_NE(c_.screens[1].buffer, nullptr);
  EXPECT_EQ(std::string(c_.screens[1].buffer->cells, 4), "late");
  EXPECT_EQ(PrintedTextTarget(c_, 0x0109, "nobody"), -1);
}

}  // namespace
