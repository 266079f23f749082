// The fixtures of znrun's end-to-end tests: a folder of the test's own, project files on the test's
// ports, znrun run to its end with a bound, and servers of the test's own that outlive a run.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/protocol.h"
#include "common/unit_definition.h"
#include "testkit/example_project.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_peer.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"

namespace znrun_e2e {

namespace fs = std::filesystem;

class ZnrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qs_port_ = testkit::FreePort();
    rexec_port_ = testkit::FreePort();
    while (rexec_port_ == qs_port_) rexec_port_ = testkit::FreePort();
  }

  // A copy of an example project on this test's ports.
  std::string CopyExample(const std::string& name) {
    return WriteProject(name + ".txt",
                        testkit::ExampleProject(ZENTHRA_EXAMPLES_DIR, name, qs_port_, rexec_port_));
  }
  std::string Ported(std::string text) const {
    return testkit::OnPorts(std::move(text), qs_port_, rexec_port_);
  }
  // A one-unit project whose unit is the ending test program in the given mode.
  std::string EndingProject(const std::string& unit, const std::string& mode) {
    return WriteProject(unit + ".txt",
                        Ported("ends 0 0 0 localhost 2001 guest 00 \"\"\r\n" + unit +
                               " 1 0 0 localhost 1999 guest 00 \"zenthra-test-ending " + mode + "\"\r\n"));
  }
  std::string WriteProject(const std::string& file, const std::string& content) {
    return temp_.Write(file, content);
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

  testkit::TempDir temp_{"znrun"};
  const std::string dir_ = temp_.path();
  uint16_t qs_port_ = 0;
  uint16_t rexec_port_ = 0;
};

// The ports of a --local run's own servers, read from its line about a start: "rexec R: Execution
// CMD... ADDRESS HUB PROJECT UNIT for ...". 0 each when there is no such line.
struct RunPorts {
  uint16_t hub = 0;
  uint16_t rexec = 0;
};
inline RunPorts PortsOfRun(const std::string& output) {
  RunPorts ports;
  const size_t at = output.find("rexec ");
  const size_t exec = output.find(": Execution ", at);
  const size_t for_at = output.find(" for ", exec);
  if (at == std::string::npos || exec == std::string::npos || for_at == std::string::npos) return ports;
  ports.rexec = static_cast<uint16_t>(std::atoi(output.c_str() + at + 6));
  std::istringstream words(output.substr(exec + 12, for_at - exec - 12));
  std::vector<std::string> w;
  for (std::string word; words >> word;) w.push_back(word);
  if (w.size() >= 4) ports.hub = static_cast<uint16_t>(std::atoi(w[w.size() - 3].c_str()));
  return ports;
}

// How many processes have a command line that holds every one of the parts.
inline int ProcessesWith(const std::vector<std::string>& parts) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline;
    std::getline(in, cmdline, '\xff');                    // the whole file: it holds NULs, never 0xff
    for (char& ch : cmdline) ch = ch == '\0' ? ' ' : ch;  // the words as a command line
    bool all = !cmdline.empty();
    for (const auto& part : parts) all = all && cmdline.find(part) != std::string::npos;
    n += all ? 1 : 0;
  }
  return n;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Servers of the test's own, so that they outlive a run. RUNHOSTSV finds the example programs on
// PATH, as the README tells users to arrange.
class ZnrunOwnServersTest : public ZnrunTest {
 protected:
  void SetUp() override {
    ZnrunTest::SetUp();
    testkit::BinFirstOnPath();
    qs_ = testkit::StartQueueServer(qs_port_);
    ASSERT_TRUE(qs_->ready()) << qs_->Tail();
    rexec_ = testkit::StartRexecServer(rexec_port_);
    ASSERT_TRUE(rexec_->ready()) << rexec_->Tail();
  }
  // A peer registers project hello first, with one unit (ID 1, GHOST, on this test's remote-execute
  // server) of the given name and command line, as a stranger who knows the project's name may.
  // True when the hub took both.
  bool PlantHello(testkit::RawPeer& peer, const std::string& unit_name, const std::string& command) {
    uint8_t definition[16] = {1};
    std::memcpy(definition + 4, "hello", 5);
    if (!peer.Send(common::MSG_PROJECT_DEFINITION, 0, 0, definition, sizeof definition)) return false;
    auto accepted = peer.Recv();
    if (!accepted || accepted->header.code != common::MSG_PROJECT_ACCEPTED) return false;
    common::UnitDefinition planted{};
    common::CopyField(planted.name, unit_name);
    planted.unit_id = 1;
    common::CopyField(planted.host, "localhost");
    planted.port = rexec_port_;
    common::CopyField(planted.command_line, command);
    planted.state = common::UNIT_GHOST;
    return peer.SendRecord(common::MSG_UNIT_DEFINITION, 0x0100, common::QS_ADDRESS, planted) &&
           peer.Recv().has_value();
  }
  std::unique_ptr<testkit::ServerProcess> qs_;
  std::unique_ptr<testkit::ServerProcess> rexec_;
};

}  // namespace znrun_e2e
