// znrun --trace against the real programs: the pi example's time line as a trace viewer reads it,
// the ends of programs in it, and a trace file that can not be written refused before anything runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/trace_check.h"
#include "tests/e2e/znrun_fixture.h"

namespace {

using namespace znrun_e2e;
namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

TEST_F(ZnrunTest, TraceOfPiIsOneThreadPerUnitWithStatesThatTileTheRun) {
  const std::string trace = dir_ + "/pi.json";
  const Result r = Run({"--local", "--timeout", "60", "--trace", trace, CopyExample("pi")});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "znrun: all 4 units of pi completed\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "znrun: the time line is in " + trace + "\n")) << r.output;

  const testkit::TraceCheck check = testkit::CheckTrace(ReadFile(trace));
  ASSERT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_EQ(check.display_time_unit, "ms");
  EXPECT_EQ(check.process_names, (std::map<int, std::string>{{1, "pi"}}));
  EXPECT_EQ(check.thread_names,
            (std::map<int, std::string>{{1, "master"}, {2, "worker1"}, {3, "worker2"}, {4, "worker3"}}));
  // Every unit's states follow each other without a gap or an overlap from the registration to the
  // end of the run, which is the same for all of them.
  ASSERT_EQ(check.spans.size(), 4u);
  const double run_end = check.spans.at(1).back().end;
  for (const auto& [tid, spans] : check.spans) {
    const std::string unit = check.thread_names.at(tid);
    ASSERT_FALSE(spans.empty()) << unit;
    EXPECT_EQ(spans.front().begin, 0) << unit;
    EXPECT_EQ(spans.front().name, "GHOST") << unit;
    EXPECT_EQ(spans.back().end, run_end) << unit;
    std::set<std::string> states;
    for (size_t k = 0; k < spans.size(); ++k) {
      states.insert(spans[k].name);
      if (k > 0) {
        EXPECT_EQ(spans[k].begin, spans[k - 1].end) << unit << " at " << spans[k].name;
      }
    }
    // START PENDING is the hub's answer to the console's announcement of a start; a program that
    // starts quickly registers before that announcement and is never START PENDING.
    for (const char* state : {"RUNNING", "BARRIER", "COMPLETED"})
      EXPECT_EQ(states.count(state), 1u) << unit << " has no " << state;
    // The console's start of each unit is a mark on its thread.
    ASSERT_EQ(check.instants.count(tid), 1u) << unit;
    EXPECT_EQ(check.instants.at(tid).front().name, "start") << unit;
  }
  EXPECT_GT(run_end, 0);

  // The summary tells the same run: one line per unit after the heading.
  EXPECT_TRUE(Has(r.output, "znrun: how each unit spent the run:\nznrun:   unit  ")) << r.output;
  for (const char* unit : {"master", "worker1", "worker2", "worker3"})
    EXPECT_TRUE(Has(r.output, std::string("znrun:   ") + unit + " ")) << r.output;
}

TEST_F(ZnrunTest, TraceMarksHowAProgramEnded) {
  const struct {
    std::string mode;
    std::string mark;
  } cases[] = {{"exit:7", "exit code 7"}, {"segv", "signal 11"}};
  for (const auto& k : cases) {
    const std::string trace = dir_ + "/ends.json";
    const Result r = Run({"--local", "--timeout", "60", "--trace", trace, EndingProject("u1", k.mode)});
    EXPECT_NE(r.exit_code, 0) << r.output;
    const testkit::TraceCheck check = testkit::CheckTrace(ReadFile(trace));
    ASSERT_TRUE(check.problems.empty()) << check.problems.front();
    std::vector<std::string> marks;
    if (check.instants.count(1) != 0)
      for (const testkit::TraceInstant& i : check.instants.at(1)) marks.push_back(i.name);
    EXPECT_EQ(marks, (std::vector<std::string>{"start", k.mark})) << k.mode << ":\n" << r.output;
  }
}

// A run ended by a signal still leaves its time line, with the kill of what it started.
TEST_F(ZnrunTest, TraceOfARunEndedBySigtermMarksTheKill) {
  const std::string trace = dir_ + "/echo.json";
  testkit::Process p(testkit::BinPath("znrun"), {"--local", "--trace", trace, CopyExample("echo")});
  ASSERT_TRUE(Has(p.output(), "echo: SCANF") || p.WaitFor("echo: SCANF", 30000).has_value()) << p.output();
  ASSERT_TRUE(p.Signal(SIGTERM));
  EXPECT_EQ(p.Wait(20000), 143);
  p.Drain(200);
  EXPECT_TRUE(Has(p.output(), "znrun: the time line is in " + trace + "\n")) << p.output();
  const testkit::TraceCheck check = testkit::CheckTrace(ReadFile(trace));
  ASSERT_TRUE(check.problems.empty()) << check.problems.front();
  std::vector<std::string> marks;
  if (check.instants.count(1) != 0)
    for (const testkit::TraceInstant& i : check.instants.at(1)) marks.push_back(i.name);
  ASSERT_GE(marks.size(), 2u) << p.output();
  EXPECT_EQ(marks[0], "start");
  EXPECT_EQ(marks[1], "kill");
  ASSERT_FALSE(check.spans.at(1).empty());
  bool waited = false;
  for (const testkit::TraceSpan& span : check.spans.at(1)) waited = waited || span.name == "SCANF";
  EXPECT_TRUE(waited);
}

TEST_F(ZnrunTest, ATraceFileThatCanNotBeWrittenIsRefusedBeforeAnythingRuns) {
  fs::create_directory(dir_ + "/folder");
  const struct {
    std::string path;
    std::string said;
  } cases[] = {{dir_ + "/missing/t.json", "the folder " + dir_ + "/missing does not exist"},
               {dir_ + "/folder", dir_ + "/folder is a folder"}};
  const std::string project = CopyExample("hello");
  for (const auto& k : cases) {
    const Result r = Run({"--local", "--timeout", "60", "--trace", k.path, project});
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_TRUE(Has(r.output, "znrun: --trace: ")) << r.output;
    EXPECT_TRUE(Has(r.output, k.said + "; nothing was started\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "Execution")) << r.output;
    EXPECT_FALSE(Has(r.output, "hello: ")) << r.output;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/missing"));
}

}  // namespace
