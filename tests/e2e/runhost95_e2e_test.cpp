// runhost95 in place of RUNHOSTSV: a queue server and runhost95 (offscreen) on free ports, znrun runs
// the pi example whose units runhost95 starts. The run completes, every unit ends and is reaped by
// runhost95, and SIGTERM ends runhost95 as its Exit does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "testkit/example_project.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/rexec_client.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"

namespace {

class Runhost95E2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // runhost95 finds the example programs on its PATH, as a user's desktop would have them.
    testkit::BinFirstOnPath();
    unsetenv("ZENTHRA_REXEC_ALLOW");
  }
  testkit::TempDir temp_{"runhost95"};
  const std::string dir_ = temp_.path();
};

TEST_F(Runhost95E2E, ZnrunCompletesAProjectWhoseUnitsRunhost95Started) {
  const uint16_t qs_port = testkit::FreePort();
  uint16_t rexec_port = testkit::FreePort();
  while (rexec_port == qs_port) rexec_port = testkit::FreePort();

  const auto queue = testkit::StartQueueServer(qs_port, dir_ + "/ztrqs.log");
  testkit::Process::Options offscreen;
  offscreen.env = {"QT_QPA_PLATFORM=offscreen"};
  testkit::Process server(testkit::BinPath("runhost95"), {std::to_string(rexec_port)}, offscreen);
  // A kill of token 0 is answered 0 once the server listens; it starts nothing.
  bool up = false;
  for (int i = 0; i < 200 && !(up = testkit::RexecKill(rexec_port, 0).has_value()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(up) << server.output();
  ASSERT_TRUE(queue->ready()) << queue->Tail();

  const std::string path =
      temp_.Write("pi.txt", testkit::ExampleProject(ZENTHRA_EXAMPLES_DIR, "pi", qs_port, rexec_port));

  testkit::Process run(testkit::BinPath("znrun"), {"--timeout", "60", path});
  run.CloseStdin();
  std::optional<int> code;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!(code = run.Wait(0)) && std::chrono::steady_clock::now() < deadline) run.Drain(100);
  run.Drain(200);
  ASSERT_EQ(code, 0) << run.output();
  EXPECT_NE(run.output().find("znrun: all 4 units of pi completed"), std::string::npos) << run.output();
  EXPECT_NE(run.output().find("master> pi = 3.14159"), std::string::npos) << run.output();

  // Every unit it started has ended and been reaped by it: no child, not even a zombie, is left.
  EXPECT_TRUE(testkit::WaitNoChildren(server.pid(), 10000));
  ASSERT_TRUE(server.Signal(SIGTERM));
  EXPECT_EQ(server.Wait(10000), 0) << server.output();
  EXPECT_FALSE(testkit::Accepts(rexec_port));
}

}  // namespace
