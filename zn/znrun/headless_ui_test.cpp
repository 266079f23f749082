#include "zn/znrun/headless_ui.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fixed_text.h"
#include "testkit/temp_dir.h"
#include "zn/core/commands.h"

using namespace common;
using namespace zn::core;
using namespace zn::znrun;

namespace {

std::string Read(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

struct HeadlessFixture : ::testing::Test {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  HeadlessUi ui{out, err};
  Console c{ui};
  void SetUp() override {
    ui.Attach(&c);
    c.project.count = 2;
    c.project.units[0] = UnitDefaults();
    CopyField(c.project.units[0].name, "U1");
    c.project.units[1] = UnitDefaults();
    CopyField(c.project.units[1].name, "U2");
  }
  void TearDown() override {
    std::fclose(out);
    std::fclose(err);
  }
};

}  // namespace

TEST_F(HeadlessFixture, PrintsEachStateChangeOnce) {
  c.project.units[0].state = UNIT_RUNNING;
  ui.UnitStateReported(0);
  ui.UnitStateReported(0);
  c.project.units[0].state = UNIT_COMPLETED;
  ui.UnitStateReported(0);
  EXPECT_EQ(Read(out), "U1: RUNNING\nU1: COMPLETED\n");
  EXPECT_TRUE(ui.EverCompleted("U1"));
  EXPECT_FALSE(ui.EverCompleted("U2"));
}

TEST_F(HeadlessFixture, PrintedTextLineByLineWithTheUnitsName) {
  ui.UnitPrintedText(0, "hel");
  ui.UnitPrintedText(1, "other\r\n");
  ui.UnitPrintedText(0, "lo\nwor");
  ui.UnitPrintedText(0, "x\bld\r\rend");
  ui.FlushLines();
  EXPECT_EQ(Read(out), "U2> other\nU1> hello\nU1> world\nU1> \nU1> end\n");
}

TEST_F(HeadlessFixture, AnswersAndReportsBoxes) {
  EXPECT_EQ(ui.MessageBox("Register Project", "Project P is already registered\nand active",
                          MsgIcon::kWarning, MsgButtons::kYesNoCancel),
            MsgAnswer::kYes);
  EXPECT_EQ(ui.MessageBox("ZN Console", "Save current changes in p.txt?", MsgIcon::kQuestion,
                          MsgButtons::kYesNoCancel),
            MsgAnswer::kNo);
  EXPECT_EQ(ui.MessageBox("Rexec", "Can not run twice.", MsgIcon::kWarning, MsgButtons::kOk), MsgAnswer::kOk);
  const std::string e = Read(err);
  EXPECT_NE(e.find("znrun: Register Project: Project P is already registered and active\n"),
            std::string::npos);
  EXPECT_NE(e.find("znrun: Rexec: Can not run twice.\n"), std::string::npos);
}

TEST_F(HeadlessFixture, EachScanfReportAsksForOneLine) {
  c.project.units[1].state = UNIT_SCANF;
  EXPECT_FALSE(ui.WantsInput("U2"));
  ui.UnitStateReported(1);
  EXPECT_TRUE(ui.WantsInput("U2"));
  ui.InputGiven("U2");
  EXPECT_FALSE(ui.WantsInput("U2"));
  ui.UnitStateReported(1);
  EXPECT_TRUE(ui.WantsInput("U2"));
}

TEST_F(HeadlessFixture, SentCommandsAreCarriedOutOnTheAttachedConsoleWithTheirResult) {
  EXPECT_EQ(ui.SendCommand(IDM_TOOLS_TEST), 0);
  EXPECT_EQ(c.test_counter, 1);

  const testkit::TempDir dir("headless");
  const std::string path = dir.Write("p.txt", "");
  CopyField(c.project.path, path);
  c.project.dirty = 1;
  EXPECT_EQ(ui.SendCommand(IDM_FILE_SAVE), 1);  // saved
  EXPECT_EQ(c.project.dirty, 0);

  // A console given only to report on takes no commands.
  ui.Attach(static_cast<const Console*>(&c));
  EXPECT_EQ(ui.SendCommand(IDM_TOOLS_TEST), 0);
  EXPECT_EQ(c.test_counter, 1);
}
