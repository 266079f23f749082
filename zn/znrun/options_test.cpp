#include "zn/znrun/options.h"

#include <gtest/gtest.h>

using namespace zn::znrun;

TEST(RunOptions, ReadsEveryOption) {
  RunOptions o;
  std::string error;
  ASSERT_TRUE(
      ParseRunOptions({"--local", "--timeout", "30", "--keep", "--attach", "-v", "p.txt"}, &o, &error))
      << error;
  EXPECT_EQ(o.project_file, "p.txt");
  EXPECT_EQ(o.timeout_s, 30);
  EXPECT_TRUE(o.keep);
  EXPECT_TRUE(o.attach);
  EXPECT_TRUE(o.local);
  EXPECT_TRUE(o.verbose);
  RunOptions eq;
  ASSERT_TRUE(ParseRunOptions({"--timeout=5", "--trace=run.json", "x.txt"}, &eq, &error));
  EXPECT_EQ(eq.timeout_s, 5);
  EXPECT_EQ(eq.trace_file, "run.json");
  RunOptions traced;
  ASSERT_TRUE(ParseRunOptions({"--trace", "out/t.json", "x.txt"}, &traced, &error)) << error;
  EXPECT_EQ(traced.trace_file, "out/t.json");
  EXPECT_EQ(traced.project_file, "x.txt");
  RunOptions end;
  ASSERT_TRUE(ParseRunOptions({"--end", "--no-tag", "x.txt"}, &end, &error)) << error;
  EXPECT_TRUE(end.end);
  EXPECT_TRUE(end.no_tag);
  EXPECT_FALSE(end.stop_on_deadlock);
  for (const auto& [args, stop] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"--on-deadlock=stop", "x.txt"}, true},
           {{"--on-deadlock", "stop", "x.txt"}, true},
           {{"--on-deadlock=stop", "--on-deadlock=report", "x.txt"}, false}}) {
    RunOptions d;
    ASSERT_TRUE(ParseRunOptions(args, &d, &error)) << error;
    EXPECT_EQ(d.stop_on_deadlock, stop) << args[0];
  }
}

TEST(RunOptions, RefusesBadInput) {
  const std::vector<std::vector<std::string>> bad = {{},
                                                     {"--timeout"},
                                                     {"--timeout", "abc", "p"},
                                                     {"--timeout", "0", "p"},
                                                     {"--timeout", "5s", "p"},
                                                     {"--frob", "p"},
                                                     {"a.txt", "b.txt"},
                                                     {"--end", "--local", "p"},
                                                     {"--end", "--attach", "p"},
                                                     {"--end", "--keep", "p"},
                                                     {"--end", "--trace", "t.json", "p"},
                                                     {"--trace=", "p"},
                                                     {"--on-deadlock", "p"},
                                                     {"--on-deadlock=halt", "p"},
                                                     {"--on-deadlock="}};
  for (const auto& args : bad) {
    RunOptions o;
    std::string error;
    EXPECT_FALSE(ParseRunOptions(args, &o, &error)) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(error.empty());
  }
}

TEST(RunOptions, HelpNeedsNoFile) {
  RunOptions o;
  std::string error;
  ASSERT_TRUE(ParseRunOptions({"--help"}, &o, &error));
  EXPECT_TRUE(o.help);
  EXPECT_NE(std::string(RunUsage()).find("--local"), std::string::npos);
}

TEST(RunOptions, VersionNeedsNoFileAndOptionsMayFollowTheFile) {
  RunOptions v;
  std::string error;
  ASSERT_TRUE(ParseRunOptions({"--version"}, &v, &error)) << error;
  EXPECT_TRUE(v.version);
  // Parsed afresh on every call: a second parse sees its own words only.
  RunOptions o;
  ASSERT_TRUE(ParseRunOptions({"p.txt", "--local", "--timeout=7"}, &o, &error)) << error;
  EXPECT_EQ(o.project_file, "p.txt");
  EXPECT_TRUE(o.local);
  EXPECT_EQ(o.timeout_s, 7);
  EXPECT_FALSE(o.version);
  RunOptions missing;
  EXPECT_FALSE(ParseRunOptions({"p.txt", "--timeout"}, &missing, &error));
  EXPECT_EQ(error, "--timeout needs a number of seconds");
  EXPECT_FALSE(ParseRunOptions({"p.txt", "--trace"}, &missing, &error));
  EXPECT_EQ(error, "--trace needs the name of the file to write");
  EXPECT_FALSE(ParseRunOptions({"-x", "p.txt"}, &missing, &error));
  EXPECT_EQ(error, "unknown option '-x'");
}
