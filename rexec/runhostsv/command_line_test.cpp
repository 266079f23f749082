#include <gtest/gtest.h>

#include "rexec/runhostsv/runhostsv.h"

namespace {

using rexec::runhostsv::CommandLine;

TEST(RunhostsvCommandLine, PortReadLikeAtoiModulo65536) {
  struct Case {
    const char* text;
    uint16_t port;
  };
  for (const Case& c :
       {Case{"2000", 2000}, Case{"70000", 4464}, Case{"abc", 0}, Case{"", 0}, Case{"65536", 0},
        Case{"67536", 2000}, Case{"-1", 65535}, Case{"+12", 12}, Case{"  7x9", 7}}) {
    EXPECT_EQ(rexec::runhostsv::ParsePort(c.text), c.port) << c.text;
  }
  // Digits beyond any integer type still wrap like the 16-bit port.
  uint32_t wrapped = 0;
  for (int i = 0; i < 20; ++i) wrapped = (wrapped * 10 + 9) % 65536;
  EXPECT_EQ(rexec::runhostsv::ParsePort("99999999999999999999"), wrapped);
}

TEST(RunhostsvCommandLine, KeywordsAfterMinusOrSlashInAnyCase) {
  struct Case {
    std::vector<const char*> argv;
    CommandLine::Action action;
  };
  for (const Case& c : {Case{{"RUNHOSTSV", "-install"}, CommandLine::Action::kInstall},
                        Case{{"RUNHOSTSV", "/INSTALL"}, CommandLine::Action::kInstall},
                        Case{{"RUNHOSTSV", "-Install", "2000"}, CommandLine::Action::kInstall},
                        Case{{"RUNHOSTSV", "-remove"}, CommandLine::Action::kRemove},
                        Case{{"RUNHOSTSV", "/Remove"}, CommandLine::Action::kRemove},
                        Case{{"RUNHOSTSV", "-GO"}, CommandLine::Action::kGo},
                        Case{{"RUNHOSTSV", "-x"}, CommandLine::Action::kDispatch},
                        Case{{"RUNHOSTSV", "go"}, CommandLine::Action::kDispatch},
                        Case{{"RUNHOSTSV", "--help"}, CommandLine::Action::kHelp},
                        Case{{"RUNHOSTSV", "--version", "-go"}, CommandLine::Action::kVersion},
                        // Other long words keep their old meaning: an unknown keyword.
                        Case{{"RUNHOSTSV", "--install"}, CommandLine::Action::kDispatch},
                        Case{{"RUNHOSTSV", "--helpme"}, CommandLine::Action::kDispatch},
                        Case{{"RUNHOSTSV", "-help"}, CommandLine::Action::kDispatch},
                        Case{{"RUNHOSTSV"}, CommandLine::Action::kDispatch}}) {
    auto line = rexec::runhostsv::ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(line.action, c.action) << c.argv.back();
  }
}

TEST(RunhostsvCommandLine, GoTakesPortAndCutsPassword) {
  const char* plain[] = {"RUNHOSTSV", "-go"};
  auto line = rexec::runhostsv::ParseCommandLine(2, plain);
  EXPECT_EQ(line.port, 1999);
  EXPECT_EQ(line.password, "");
  const char* full[] = {"RUNHOSTSV", "-go", "2000", "abcdefghijklmnopqrst"};
  line = rexec::runhostsv::ParseCommandLine(4, full);
  EXPECT_EQ(line.port, 2000);
  EXPECT_EQ(line.password, "abcdefghijklmno");
  // A port text that is no plain number is read by the rule, and marked for a warning.
  struct Odd {
    const char* text;
    uint16_t port;
    bool odd;
  };
  for (const Odd& c : {Odd{"2000", 2000, false}, Odd{"0", 0, false}, Odd{"65535", 65535, false},
                       Odd{"99999", 34463, true}, Odd{"abc", 0, true}, Odd{"12ab", 12, true},
                       Odd{"+5", 5, true}, Odd{"", 0, true}, Odd{"0065535", 65535, true}}) {
    const char* argv[] = {"RUNHOSTSV", "-go", c.text};
    line = rexec::runhostsv::ParseCommandLine(3, argv);
    EXPECT_EQ(line.port, c.port) << c.text;
    EXPECT_EQ(line.port_not_plain, c.odd) << c.text;
  }
  // -install reads a port but the service always listens on the default.
  const char* install[] = {"RUNHOSTSV", "-install", "2000"};
  EXPECT_EQ(rexec::runhostsv::ParseCommandLine(3, install).port, 1999);
}

TEST(RunhostsvCommandLine, ServicePortFromItsSettings) {
  struct Case {
    const char* value;  // nullptr: not set
    uint16_t port;
    bool warned;
  };
  for (const Case& c : {Case{nullptr, 1999, false}, Case{"", 1999, false}, Case{"2000", 2000, false},
                        Case{"65535", 65535, false}, Case{"0", 1999, true}, Case{"70000", 1999, true},
                        Case{"abc", 1999, true}, Case{"20 00", 1999, true}}) {
    if (c.value == nullptr) {
      unsetenv("ZENTHRA_REXEC_PORT");
    } else {
      setenv("ZENTHRA_REXEC_PORT", c.value, 1);
    }
    std::string warning;
    EXPECT_EQ(rexec::runhostsv::ServicePortFromEnvironment(&warning), c.port)
        << (c.value ? c.value : "(unset)");
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
  }
  unsetenv("ZENTHRA_REXEC_PORT");
}

}  // namespace
