#include "zn/launch/start_script.h"

#include <gtest/gtest.h>

#include "testkit/process.h"

namespace zn::launch {
namespace {

// Words that would do something else if the shell read them as code.
const std::vector<std::string> kAwkwardWords = {
    "printf", "%s|", "it's", "a b", "$(echo injected)", "`id`", "\"", "", "; exit 9", "*", "\\n", "'", "-n",
};

TEST(StartScript, QuotedWordsReachTheProgramAsTheyAre) {
  testkit::Process sh("/bin/sh", {"-c", StartScriptForWords(kAwkwardWords)});
  ASSERT_TRUE(sh.WaitFor("zenthra-unit-started"));
  sh.Drain(3000);
  EXPECT_EQ(sh.Wait(), 0);
  std::string expected;
  for (size_t i = 2; i < kAwkwardWords.size(); ++i) expected += kAwkwardWords[i] + "|";
  EXPECT_NE(sh.output().find(expected), std::string::npos) << sh.output();
}

TEST(StartScript, ReportsTheUnitsPidAndExecsIt) {
  // The marker's pid is the process the unit runs as: the kill over ssh relies on it.
  testkit::Process sh("/bin/sh",
                      {"-c", StartScriptForArguments(), "zenthra-unit", "sh", "-c", "echo self $$"});
  auto marker = sh.WaitFor("zenthra-unit-started");
  auto self = sh.WaitFor("self ");
  ASSERT_TRUE(marker && self);
  EXPECT_EQ(marker->substr(marker->find(' ') + 1), self->substr(5));
}

TEST(StartScript, AMissingProgramIsSaidBeforeTheMarker) {
  testkit::Process sh("/bin/sh", {"-c", StartScriptForWords({"/nonexistent/unit", "a"})});
  sh.Drain(3000);
  EXPECT_EQ(sh.Wait(), 127);
  EXPECT_EQ(sh.output().find("zenthra-unit-started"), std::string::npos);
  EXPECT_NE(
      sh.output().find(std::string(kScriptErrorPrefix) + "cannot start /nonexistent/unit: no such program"),
      std::string::npos)
      << sh.output();
}

}  // namespace
}  // namespace zn::launch
