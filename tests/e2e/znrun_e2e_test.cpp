// znrun against the real programs: every example project run to its end with --local, a unit that
// cannot start, the time limit, and a project that is already registered.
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

#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/process.h"

namespace {

namespace fs = std::filesystem;

class ZnrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zenthra-znrun-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    qs_port_ = testkit::FreePort();
    rexec_port_ = testkit::FreePort();
    while (rexec_port_ == qs_port_) rexec_port_ = testkit::FreePort();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A copy of an example project on this test's ports.
  std::string CopyExample(const std::string& name) {
    std::ifstream in(std::string(ZENTHRA_EXAMPLES_DIR) + "/" + name + "/" + name + ".txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return WriteProject(name + ".txt", Ported(ss.str()));
  }
  std::string Ported(std::string text) const {
    Replace(text, "localhost 2001", "localhost " + std::to_string(qs_port_));
    Replace(text, "localhost 1999", "localhost " + std::to_string(rexec_port_));
    return text;
  }
  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  std::string WriteProject(const std::string& file, const std::string& content) {
    const std::string path = dir_ + "/" + file;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  struct Result {
    int exit_code = -1;
    std::string output;
  };
  // Runs znrun to its end (bounded), stdin given whole and then closed (or left open).
  static Result Run(const std::vector<std::string>& args, const std::string& input = "",
                    bool close_stdin = true) {
    testkit::Process p(testkit::BinPath("znrun"), args);
    if (!input.empty()) p.Write(input);
    if (close_stdin) p.CloseStdin();
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::optional<int> code;
    while (!(code = p.Wait(0)) && std::chrono::steady_clock::now() < deadline) p.Drain(100);
    p.Drain(200);
    r.exit_code = code.value_or(-1);
    r.output = p.output();
    return r;
  }

  std::string dir_;
  uint16_t qs_port_ = 0;
  uint16_t rexec_port_ = 0;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ZnrunTest, EveryExampleRunsToCompletionWithLocalServers) {
  struct Example {
    std::string name;
    std::string input;
    int units;
    std::vector<std::string> expected;
  };
  const std::vector<Example> examples = {
      {"hello", "", 1, {"hello: RUNNING", "hello> line 3 of 3", "hello: COMPLETED"}},
      {"pingpong", "", 2, {"ping: COMPLETED", "pong: COMPLETED", "ping> ping: 1000 round trips"}},
      {"pi", "", 4, {"master> pi = 3.14159", "worker3: BARRIER", "master: COMPLETED"}},
      {"echo", "hello world\n", 1, {"echo: SCANF", "hello world", "you typed 'hello world'"}},
  };
  for (const auto& ex : examples) {
    const Result r = Run({"--local", "--timeout", "60", CopyExample(ex.name)}, ex.input);
    EXPECT_EQ(r.exit_code, 0) << ex.name << ":\n" << r.output;
    EXPECT_TRUE(
        Has(r.output, "znrun: all " + std::to_string(ex.units) + " units of " + ex.name + " completed"))
        << r.output;
    for (const auto& line : ex.expected) EXPECT_TRUE(Has(r.output, line)) << ex.name << " lacks " << line;
    // Each started unit was announced to the queue server before it registered or as it did.
    EXPECT_FALSE(Has(r.output, "REXEC FAILED")) << r.output;
  }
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
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(Has(r.output, "the time limit of 3 s passed; did not complete: echo (SCANF)")) << r.output;
}

TEST_F(ZnrunTest, AUnitWaitingForInputAfterTheInputEndedEndsTheRun) {
  const Result r = Run({"--local", CopyExample("echo")});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(
      Has(r.output, "echo waits for input and standard input has ended; did not complete: echo (SCANF)"))
      << r.output;
}

TEST_F(ZnrunTest, CtrlCEndsTheRunAndItsServers) {
  testkit::Process p(testkit::BinPath("znrun"), {"--local", CopyExample("echo")});
  ASSERT_TRUE(p.WaitFor("echo: SCANF", 30000).has_value()) << p.output();
  ASSERT_TRUE(p.Signal(SIGINT));
  const auto code = p.Wait(20000);
  p.Drain(200);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(Has(p.output(), "the run was interrupted; did not complete: echo (SCANF)")) << p.output();
  // The servers it started are gone with it: nothing answers on the queue server's port.
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  int err = 0;
  int fd = net::TcpConnect(loopback, qs_port_, 500, &err);
  EXPECT_LT(fd, 0);
  net::CloseSocket(fd);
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

TEST_F(ZnrunTest, AProjectAlreadyRegisteredIsAttachedAndRefreshed) {
  // Servers of the test's own, so that they outlive the first run.
  // RUNHOSTSV finds the example programs on PATH, as the README tells users to arrange.
  const std::string bin = testkit::BinPath("");
  const char* path_now = std::getenv("PATH");
  setenv("PATH",
         (bin.substr(0, bin.size() - 1) + ":" + (path_now != nullptr ? path_now : "/usr/bin")).c_str(), 1);
  testkit::Process qs(testkit::BinPath("ztrqs"), {"--port", std::to_string(qs_port_)});
  testkit::Process rexec(testkit::BinPath("RUNHOSTSV"), {"-go", std::to_string(rexec_port_)});
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  for (uint16_t port : {qs_port_, rexec_port_}) {
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      int err = 0;
      int fd = net::TcpConnect(loopback, port, 100, &err);
      up = fd >= 0;
      if (up)
        net::CloseSocket(fd);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up) << port;
  }
  const std::string path = CopyExample("hello");
  const Result first = Run({"--keep", "--timeout", "60", path});
  ASSERT_EQ(first.exit_code, 0) << first.output;
  // The second run finds the project registered and its unit completed: nothing is started again.
  const Result second = Run({"--timeout", "60", path});
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(Has(second.output, "Project hello is already registered and active")) << second.output;
  EXPECT_TRUE(Has(second.output, "hello: COMPLETED")) << second.output;
  EXPECT_FALSE(Has(second.output, "START PENDING")) << second.output;
  // That run unregistered it: a third one registers afresh and starts the unit.
  const Result third = Run({"--timeout", "60", path});
  EXPECT_EQ(third.exit_code, 0) << third.output;
  EXPECT_FALSE(Has(third.output, "already registered")) << third.output;
  EXPECT_TRUE(Has(third.output, "hello> line 1 of 3")) << third.output;
}

}  // namespace
