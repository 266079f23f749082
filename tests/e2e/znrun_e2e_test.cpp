// znrun against the real programs: every example project run to its end with --local, refused project
// files, starts that fail with their causes, units that end without completing, the exit codes, and
// projects already registered (by an earlier run, a running one, or a peer with other commands).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_text.h"
#include "common/protocol.h"
#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_peer.h"
#include "testkit/server_process.h"
#include "tests/e2e/znrun_fixture.h"

namespace {

using namespace znrun_e2e;
namespace fs = std::filesystem;

TEST_F(ZnrunTest, EveryExampleRunsToCompletionWithLocalServers) {
  struct Example {
    std::string name;
    std::string input;
    int units;
    std::vector<std::string> expected;
  };
  const std::vector<Example> examples = {
      {"hello", "", 1, {"hello: RUNNING", "hello> line 3 of 3", "hello: COMPLETED"}},
      {"pingpong", "", 2, {"ping: COMPLETED", "pong: COMPLETED", "ping> 1000 round trips"}},
      {"pi", "", 4, {"master> pi = 3.14159", "worker3: BARRIER", "master: COMPLETED"}},
      {"echo", "hello world\n", 1, {"echo: SCANF", "hello world", "you typed 'hello world'"}},
  };
  for (const auto& ex : examples) {
    const Result r = Run({"--local", "--timeout", "60", CopyExample(ex.name)}, ex.input);
    EXPECT_EQ(r.exit_code, 0) << ex.name << ":\n" << r.output;
    EXPECT_TRUE(Has(r.output, ex.units == 1 ? "znrun: the unit of " + ex.name + " completed"
                                            : "znrun: all " + std::to_string(ex.units) + " units of " +
                                                  ex.name + " completed"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "znrun: " + ex.name + " after ")) << r.output;
    // A unit's name is said once, by znrun, and no empty line follows the typed input.
    EXPECT_FALSE(Has(r.output, "> " + ex.name + ": ")) << r.output;
    EXPECT_FALSE(Has(r.output, "echo> \n")) << r.output;
    for (const auto& line : ex.expected) EXPECT_TRUE(Has(r.output, line)) << ex.name << " lacks " << line;
    // Each started unit was announced to the queue server before it registered or as it did.
    EXPECT_FALSE(Has(r.output, "REXEC FAILED")) << r.output;
  }
}

TEST_F(ZnrunTest, ADeadlockIsReportedAndWithStopEndsTheRunNamingTheCycle) {
  const std::string cycle =
      "deadlock in project deadlock: left waits for a packet from right; right waits for a packet from left";
  // The time limit is only a bound for a run that would hang; the report comes long before it.
  const Result stopped = Run({"--local", "--on-deadlock=stop", "--timeout", "60", CopyExample("deadlock")});
  EXPECT_EQ(stopped.exit_code, 125) << stopped.output;
  EXPECT_TRUE(Has(stopped.output, "znrun: " + cycle + "\n")) << stopped.output;
  EXPECT_TRUE(
      Has(stopped.output, "znrun: " + cycle + "; did not complete: left (RECV BLOCK), right (RECV BLOCK)"))
      << stopped.output;

  // By default the report is printed and the run goes on, here until its time limit.
  const Result reported = Run({"--local", "--timeout", "3", CopyExample("deadlock")});
  EXPECT_EQ(reported.exit_code, 124) << reported.output;
  const size_t first = reported.output.find("znrun: " + cycle + "\n");
  ASSERT_NE(first, std::string::npos) << reported.output;
  EXPECT_EQ(reported.output.find("znrun: " + cycle + "\n", first + 1), std::string::npos) << "reported twice";
}

TEST_F(ZnrunTest, InputWithoutAFinalLineEndStillEndsTheLine) {
  const Result r = Run({"--local", "--timeout", "60", CopyExample("echo")}, "no newline");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "you typed 'no newline'")) << r.output;
}

TEST_F(ZnrunTest, AUnitThatCannotStartEndsTheRunNamingIt) {
  const std::string path = WriteProject(
      "bad.txt", Ported("bad 0 0 0 localhost 2001 guest 00 \"\"\r\n"
                        "good 1 100 100 localhost 1999 guest 00 \"zenthra-hello 1\"\r\n"
                        "nosuch 2 200 100 localhost 1999 guest 00 \"zenthra-no-such-program\"\r\n"));
  const Result r = Run({"--local", "--timeout", "60", path});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "nosuch: REXEC FAILED")) << r.output;
  EXPECT_TRUE(Has(r.output, "the start of nosuch failed; did not complete:")) << r.output;
  EXPECT_TRUE(Has(r.output, "nosuch (REXEC FAILED)")) << r.output;
}

TEST_F(ZnrunTest, TheTimeLimitEndsARunThatWaitsForInput) {
  const Result r = Run({"--local", "--timeout", "3", CopyExample("echo")}, "", false);
  EXPECT_EQ(r.exit_code, 124) << r.output;
  EXPECT_TRUE(Has(r.output, "the time limit of 3 s passed; did not complete: echo (SCANF)")) << r.output;
}

TEST_F(ZnrunTest, AUnitWaitingForInputAfterTheInputEndedEndsTheRun) {
  const Result r = Run({"--local", CopyExample("echo")});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(
      Has(r.output, "echo waits for input and standard input has ended; did not complete: echo (SCANF)"))
      << r.output;
}

// A hang-up (a closed terminal, a dropped ssh session) ends a run as Ctrl+C and a polite kill do:
// units killed, project unregistered, the run's own servers ended.
TEST_F(ZnrunTest, SignalsEndTheRunItsUnitsAndItsServers) {
  for (auto [sig, code, text] :
       {std::tuple{SIGINT, 130, "interrupted"}, std::tuple{SIGTERM, 143, "terminated"},
        std::tuple{SIGHUP, 129, "hung up"}}) {
    testkit::Process p(testkit::BinPath("znrun"), {"--local", CopyExample("echo")});
    ASSERT_TRUE(p.WaitFor("echo: SCANF", 30000).has_value()) << p.output();
    const RunPorts ports = PortsOfRun(p.output());
    ASSERT_NE(ports.hub, 0) << p.output();
    ASSERT_EQ(ProcessesWith({"zenthra-echo", " " + std::to_string(ports.hub) + " echo echo"}), 1);
    ASSERT_TRUE(p.Signal(sig));
    const auto exit_code = p.Wait(20000);
    p.Drain(200);
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, code);
    EXPECT_TRUE(Has(p.output(), std::string("the run was ") + text + "; did not complete: echo (SCANF)"))
        << p.output();
    EXPECT_TRUE(Has(p.output(), "znrun:   echo: SCANF, ended by znrun")) << p.output();
    // Nothing of the run is left: neither of its servers answers, its unit is gone.
    EXPECT_FALSE(testkit::Accepts(ports.hub)) << text;
    EXPECT_FALSE(testkit::Accepts(ports.rexec)) << text;
    EXPECT_EQ(ProcessesWith({"zenthra-echo", " " + std::to_string(ports.hub) + " echo echo"}), 0) << text;
  }
}

TEST_F(ZnrunTest, WithoutAQueueServerTheRunCannotBegin) {
  const Result r = Run({"--timeout", "10", CopyExample("hello")});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "Can not establish connection with ZN Queue Server")) << r.output;
}

TEST_F(ZnrunTest, BadCommandLinesAndFilesAreRefused) {
  EXPECT_EQ(Run({}).exit_code, 2);
  EXPECT_EQ(Run({"--timeout", "x", "p.txt"}).exit_code, 2);
  const Result missing = Run({dir_ + "/missing.txt"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(Has(missing.output, "can not read")) << missing.output;
  const Result help = Run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.output, "usage: znrun [options] PROJECT_FILE"));
}

TEST_F(ZnrunOwnServersTest, ASecondRunAfterKeepStartsTheUnitsAgain) {
  const std::string path = CopyExample("hello");
  const Result first = Run({"--keep", "--timeout", "60", path});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  // The project is still registered with its unit completed: none is live, so it is registered afresh.
  const Result second = Run({"--timeout", "60", path});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(Has(second.output, "with no unit live; it is registered afresh")) << second.output;
  EXPECT_TRUE(Has(second.output, "hello> line 1 of 3")) << second.output;
  const Result third = Run({"--timeout", "60", path});
  EXPECT_EQ(third.exit_code, 0) << third.output;
  EXPECT_FALSE(Has(third.output, "registered afresh")) << third.output;
  EXPECT_TRUE(Has(third.output, "hello> line 1 of 3")) << third.output;
}

TEST_F(ZnrunOwnServersTest, ASecondRunIsRefusedWhileTheFirstRunsAndAttachTakesOver) {
  const std::string path = CopyExample("echo");
  testkit::Process first(testkit::BinPath("znrun"), {path});
  ASSERT_TRUE(first.WaitFor("echo: SCANF", 30000).has_value()) << first.output();
  // The file itself is locked by the first run; a copy of it names the same project.
  fs::create_directory(dir_ + "/copy");
  const std::string copy = dir_ + "/copy/echo.txt";
  fs::copy_file(path, copy);
  const Result in_use = Run({"--timeout", "60", path});
  EXPECT_EQ(in_use.exit_code, 2) << in_use.output;
  EXPECT_TRUE(Has(in_use.output, "can not read " + path + ": it is in use")) << in_use.output;
  const Result second = Run({"--timeout", "60", copy});
  EXPECT_EQ(second.exit_code, 2) << second.output;
  EXPECT_TRUE(Has(second.output, "project echo is already running on the queue server localhost:" +
                                     std::to_string(qs_port_) + " (echo (SCANF)); --attach"))
      << second.output;
  // One refusal, whose words agree with what it says to do.
  EXPECT_FALSE(Has(second.output, "is not registered")) << second.output;
  const Result attached = Run({"--attach", "--timeout", "60", copy}, "taken over\n");
  EXPECT_EQ(attached.exit_code, 0) << attached.output;
  EXPECT_TRUE(Has(attached.output, "attached to project echo")) << attached.output;
  EXPECT_TRUE(Has(attached.output, "you typed 'taken over'")) << attached.output;
  EXPECT_FALSE(Has(attached.output, "START PENDING")) << attached.output;
}

// A peer that registers the name first, with other command lines, is never started from.
TEST_F(ZnrunOwnServersTest, AProjectPlantedByAPeerIsNeverStartedFrom) {
  const std::string mark = dir_ + "/planted-ran";
  testkit::RawPeer peer(qs_port_);
  ASSERT_TRUE(PlantHello(peer, "hello", "touch " + mark));

  const std::string path = CopyExample("hello");
  const Result attach = Run({"--attach", "--timeout", "60", path});
  EXPECT_EQ(attach.exit_code, 2) << attach.output;
  EXPECT_TRUE(Has(attach.output,
                  "unit 1, command line: 'zenthra-hello 3' in the file, 'touch " + mark + "' registered"))
      << attach.output;
  EXPECT_TRUE(Has(attach.output, "nothing was started from it")) << attach.output;
  // Without --attach the peer's project, none of whose units is live, is replaced by the file's.
  const Result fresh = Run({"--timeout", "60", path});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.output;
  EXPECT_TRUE(Has(fresh.output, "hello> line 3 of 3")) << fresh.output;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(ZnrunOwnServersTest, EveryStartIsTriedAndEachFailureHasItsCause) {
  const uint16_t closed = testkit::FreePort();
  const std::string path =
      WriteProject("causes.txt", Ported("causes 0 0 0 localhost 2001 guest 00 \"\"\r\n"
                                        "good 1 0 0 localhost 1999 guest 00 \"zenthra-echo\"\r\n"
                                        "nosuch 2 0 0 localhost 1999 guest 00 \"zenthra-no-such-program\"\r\n"
                                        "closed 3 0 0 localhost " +
                                        std::to_string(closed) +
                                        " guest 00 \"zenthra-hello\"\r\n"
                                        "nohost 4 0 0 nohost.invalid 1999 guest 00 \"zenthra-hello\"\r\n"
                                        "long 5 0 0 localhost 1999 guest 00 \"zenthra-hello " +
                                        std::string(240, 'x') + "\"\r\n"));
  const Result r = Run({"--timeout", "60", path});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  // The good unit starts (a fast program may register before its start pending is reported).
  EXPECT_TRUE(Has(r.output, "good: STARTED") || Has(r.output, "good: START PENDING")) << r.output;
  EXPECT_TRUE(Has(r.output, "nosuch could not start: the remote-execute server localhost:" +
                                std::to_string(rexec_port_) + " could not start it"))
      << r.output;
  EXPECT_TRUE(
      Has(r.output, "closed could not start: connection refused by localhost:" + std::to_string(closed)))
      << r.output;
  EXPECT_TRUE(Has(r.output, "nohost could not start: host name nohost.invalid not found")) << r.output;
  EXPECT_TRUE(Has(r.output, "long could not start: too long a command line")) << r.output;
  EXPECT_TRUE(Has(r.output, "4 units could not start (nosuch, closed, nohost, long)")) << r.output;
  // The unit that did start was killed with the run.
  EXPECT_TRUE(Has(r.output, "did not complete: good")) << r.output;
}

}  // namespace

namespace {

using namespace znrun_e2e;
namespace fs = std::filesystem;

TEST_F(ZnrunTest, ProjectFilesThatDoNotSayWhatWasMeantAreRefusedWithEveryLineNamed) {
  std::string content =
      "bad 0 0 0 localhost 2001 guest 00 \"\"\n"                 // 1
      "noquote 1 0 0 localhost 1999 guest 00 zenthra-hello\n"    // 2
      "short 2 0 0 localhost \"zenthra-hello\"\n"                // 3
      "zero 0 0 0 localhost 1999 guest 00 \"zenthra-hello\"\n"   // 4
      "big 300 0 0 localhost 1999 guest 00 \"zenthra-hello\"\n"  // 5
      "a 7 0 0 localhost 1999 guest 00 \"zenthra-hello\"\n"      // 6
      "b 7 0 0 localhost 1999 guest 00 \"zenthra-hello\"\n";     // 7
  for (int i = 0; i < 27; ++i)  // lines 8..34; the last of them is the 31st unit
    content +=
        "u" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 0 localhost 1999 guest 00 \"x\"\n";
  const Result r = Run({"--local", "--timeout", "20", WriteProject("bad.txt", Ported(content))});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  for (const std::string line :
       {"line 2: no double quote", "line 3: too few fields", "line 4: unit ID 0",
        "line 5: unit ID 300 is above 255", "line 7: unit ID 7 is already used by a on line 6",
        "line 34: a unit past the 30th"})
    EXPECT_TRUE(Has(r.output, line)) << line << "\n" << r.output;
  EXPECT_TRUE(Has(r.output, "6 lines do not say a unit as the queue server takes it; nothing was registered"))
      << r.output;
  EXPECT_FALSE(Has(r.output, "START PENDING")) << r.output;
}

TEST_F(ZnrunTest, UnitsThatEndWithoutCompletingAreReportedWithCodeAndSignal) {
  const auto script = [this](const std::string& name, const std::string& body) {
    const std::string path = WriteProject(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  };
  const std::string three = script("three.sh", "echo said on stdout; echo said on stderr >&2; exit 3");
  const std::string segv = script("segv.sh", "kill -SEGV $$");
  // One run each: the first unit to end ends its run, and the run kills what is left.
  const auto run_one = [this](const std::string& name, const std::string& program) {
    const std::string path =
        WriteProject(name + ".txt", Ported("ends 0 0 0 localhost 2001 guest 00 \"\"\r\n" + name +
                                           " 1 0 0 localhost 1999 guest 00 \"" + program + "\"\r\n"));
    return Run({"--local", "--timeout", "60", path});
  };
  const Result r = run_one("three", three);
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_TRUE(Has(r.output, "said on stdout")) << r.output;
  EXPECT_TRUE(Has(r.output, "said on stderr")) << r.output;
  EXPECT_TRUE(Has(r.output, ": Execution " + three)) << r.output;
  EXPECT_TRUE(Has(r.output, "three: START PENDING, ended with exit code 3")) << r.output;
  const Result s = run_one("segv", segv);
  EXPECT_EQ(s.exit_code, 128 + SIGSEGV) << s.output;
  EXPECT_TRUE(Has(s.output, "segv: START PENDING, ended with signal 11 (SIGSEGV)")) << s.output;
}

TEST_F(ZnrunTest, KeepIsRefusedWithServersThatLocalStarted) {
  const Result r = Run({"--local", "--keep", "--timeout", "20", CopyExample("hello")});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "--keep can not keep the project on servers that --local started")) << r.output;
}

}  // namespace
