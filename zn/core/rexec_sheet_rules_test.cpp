// The remote-execute sheets' checks: what each page refuses, with which box, and on which page OK stops.
#include "zn/core/rexec_sheet_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "zn/core/console.h"
#include "zn/core/rexec_client.h"
#include "zn/core/scripted_ui.h"

using namespace zn::core;

namespace {

struct NumberCase {
  const char* text;
  bool reads;
};

// Texts as the user may type them into the port field (decimal) and the PID field (hexadecimal).
constexpr NumberCase kPorts[] = {{"1999", true},  {" 2001", true}, {"2001abc", true}, {"-1", true},
                                 {"70000", true}, {"", false},     {"abc", false},    {" ", false},
                                 {"+", false},    {"x12", false}};
constexpr NumberCase kPids[] = {{"1a4", true}, {"0x1A4", true}, {"1A4zz", true}, {" 0", true},
                                {"", false},   {"zz", false},   {"g1", false},   {" ", false}};

RexecSheetFields RunFields(const char* port) {
  return RexecSheetFields{"localhost", "calc.exe", port, "guest", ""};
}

KillSheetFields KillFields(const char* pid, const char* port) {
  return KillSheetFields{"localhost", pid, port, "guest", ""};
}

void ExpectRefusal(const std::optional<DialogRefusal>& refusal, const char* caption, const char* text) {
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->caption, caption);
  EXPECT_EQ(refusal->text, text);
}

}  // namespace

TEST(RexecSheetRules, PortPagesRefuseWhatDoesNotReadAsDecimal) {
  for (const NumberCase& c : kPorts) {
    SCOPED_TRACE(c.text);
    const auto run = LeaveRexecAdvancedPage(RunFields(c.text));
    const auto kill = LeaveKillAdvancedPage(KillFields("1a4", c.text));
    if (c.reads) {
      EXPECT_FALSE(run.has_value());
      EXPECT_FALSE(kill.has_value());
    } else {
      ExpectRefusal(run, "Remote Execute - Run", "Invalid Port number");
      ExpectRefusal(kill, "Remote Execute (Kill)", "Invalid Port number");
    }
  }
}

TEST(RexecSheetRules, KillGeneralPageRefusesAPidThatDoesNotReadAsHex) {
  for (const NumberCase& c : kPids) {
    SCOPED_TRACE(c.text);
    const auto refusal = LeaveKillGeneralPage(KillFields(c.text, "1999"));
    if (c.reads)
      EXPECT_FALSE(refusal.has_value());
    else
      ExpectRefusal(refusal, "Remote Execute (Kill)", "Invalid PID");
  }
}

TEST(RexecSheetRules, OkStopsAtTheFirstRefusingPageInPageOrder) {
  // The Run sheet's General page takes host and command line as typed.
  EXPECT_FALSE(CheckRexecSheet(RexecSheetFields{"", std::string(300, 'x'), "1999", "", ""}).has_value());
  EXPECT_FALSE(CheckKillSheet(KillFields("1a4", "1999")).has_value());

  const auto run = CheckRexecSheet(RunFields("abc"));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->page, kRexecAdvancedPage);
  EXPECT_EQ(run->refusal.caption, "Remote Execute - Run");

  // Both pages bad: the General page comes first and is the one the sheet shows.
  const auto both = CheckKillSheet(KillFields("zz", "abc"));
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->page, kRexecGeneralPage);
  EXPECT_EQ(both->refusal.text, "Invalid PID");

  const auto port = CheckKillSheet(KillFields("1a4", ""));
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->page, kRexecAdvancedPage);
  EXPECT_EQ(port->refusal.text, "Invalid Port number");
}

// The sheet closes on exactly the values the core then accepts, so the core's re-show of a refused
// sheet never happens after a sheet that closed by itself.
TEST(RexecSheetRules, AgreeWithWhatTheCoreStores) {
  SilentUi ui;
  Console c{ui};
  RexecParams params;
  for (const NumberCase& port : kPorts) {
    SCOPED_TRACE(port.text);
    EXPECT_EQ(!CheckRexecSheet(RunFields(port.text)).has_value(),
              ApplyRexecSheet(c, RunFields(port.text), params));
    for (const NumberCase& pid : kPids) {
      SCOPED_TRACE(pid.text);
      EXPECT_EQ(!CheckKillSheet(KillFields(pid.text, port.text)).has_value(),
                ApplyKillSheet(c, KillFields(pid.text, port.text), params));
    }
  }
}
