// The runner's reading of the local servers' lines, and names made safe for a terminal.
#include "zn/znrun/run_checks.h"

#include <gtest/gtest.h>

using namespace zn::znrun;

namespace {

TEST(RexecLines, AnEndReadsAsAShellReadsIt) {
  struct Case {
    const char* line;
    RexecLine::Kind kind;
    uint32_t token;
    const char* end;
    int status;
  };
  const Case cases[] = {
      {"PID:1A ended, exit code 7: u 127.0.0.1 2001 p u1", RexecLine::Kind::kEnded, 0x1A, "exit code 7", 7},
      {"PID:2 ended by signal 11 (SIGSEGV): u a 1 p u2", RexecLine::Kind::kEnded, 2, "signal 11 (SIGSEGV)",
       139},
      {"PID:3 ended, exit code 0: u a 1 p u3", RexecLine::Kind::kEnded, 3, "exit code 0", 0},
      {"PID:zz ended, exit code 7: x", RexecLine::Kind::kUnitOutput, 0, "", -1},
      {"Allowed peers: 127.0.0.0/8", RexecLine::Kind::kServer, 0, "", -1},
      {"[u1] PID:4 ended, exit code 1: x", RexecLine::Kind::kUnitOutput, 0, "", -1},
  };
  for (const Case& k : cases) {
    const RexecLine r = ClassifyRexecLine(k.line);
    EXPECT_EQ(r.kind, k.kind) << k.line;
    EXPECT_EQ(r.token, k.token) << k.line;
    EXPECT_EQ(r.end, k.end) << k.line;
    EXPECT_EQ(r.status, k.status) << k.line;
  }
}

TEST(RexecLines, TagsNameTheUnitOnlyInTheirOwnForm) {
  struct Case {
    const char* line;
    bool tagged;
    const char* unit;
    const char* text;
  };
  const Case cases[] = {
      {"[worker1] sum 3.1", true, "worker1", "sum 3.1"},
      {"[worker1] ", true, "worker1", ""},
      {"[worker1]", true, "worker1", ""},
      {"[a b] x", false, "", "[a b] x"},
      {"[] x", false, "", "[] x"},
      {"[twenty-characters-xy] x", false, "", "[twenty-characters-xy] x"},
      {"plain line", false, "", "plain line"},
  };
  for (const Case& k : cases) {
    const TaggedLine t = SplitTag(k.line);
    EXPECT_EQ(t.tagged, k.tagged) << k.line;
    EXPECT_EQ(t.unit, k.unit) << k.line;
    EXPECT_EQ(t.text, k.text) << k.line;
  }
}

TEST(Printable, ControlCharactersAndBackslashesAreEscaped) {
  EXPECT_EQ(Printable("worker1"), "worker1");
  EXPECT_EQ(Printable("x\x1b]0;t\x07"), "x\\x1b]0;t\\x07");
  EXPECT_EQ(Printable("a\\x1b\n\x7f"), "a\\\\x1b\\x0a\\x7f");
  EXPECT_EQ(Printable("\xc3\xa9"), "\xc3\xa9");  // text in UTF-8 stays as it is
}

}  // namespace
