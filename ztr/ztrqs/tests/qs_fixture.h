// A running ztrqs on a free port, and raw peers that play its consoles and units.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/unit_definition.h"
#include "testkit/raw_peer.h"
#include "testkit/server_process.h"

namespace qstest {

// A unit record as a project file would give it: defaults, then name and ID.
common::UnitDefinition Unit(const std::string& name, uint16_t id, uint16_t start_timeout = 5);
// u1..un with IDs 1..n.
std::vector<common::UnitDefinition> Units(int n);

// The payload bytes of a MSG_PROJECT_DEFINITION.
std::vector<uint8_t> ProjectDefinition(int units, const std::string& name);

int32_t AckValue(const common::Message& m);
common::UnitDefinition RecordOf(const common::Message& m);

// A console connection attached to a project.
struct Console {
  std::unique_ptr<testkit::RawPeer> peer;
  uint16_t proid = 0;

  // The next message, which must be a MSG_UNIT_STATE; answered with MSG_ACK. Its record.
  std::optional<common::UnitDefinition> State(int timeout_ms = 3000);
  // The next message of any kind, answered with MSG_ACK (as a console answers a notification).
  std::optional<common::Message> Notification(int timeout_ms = 3000);
  // Sends a console command naming a unit (src = PROID, dst = QS_ADDRESS) and returns the reply.
  std::optional<common::Message> Command(uint16_t code, const common::UnitDefinition& record);
};

class QsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // The server's output must hold no sanitizer report (the tests also run under ASan and UBSan).
  void TearDown() override;

  std::unique_ptr<testkit::RawPeer> Connect();
  // Registers a project as a console does and checks every reply on the way.
  Console Register(const std::string& name, const std::vector<common::UnitDefinition>& units);
  Console Register(const std::string& name, int n) { return Register(name, Units(n)); }
  // A unit program's registration; null when it was refused. When console is given, the STARTED
  // notification it receives is checked and answered.
  std::unique_ptr<testkit::RawPeer> Join(const std::string& project, const std::string& unit,
                                         Console* console = nullptr, uint16_t* conid = nullptr);

  // Sends a MSG_PACKET_REQUEST and returns the reply.
  std::optional<common::Message> Request(testkit::RawPeer& unit, uint16_t wanted, uint16_t flags = 0);
  // Waits for the server's output to show the text; true when it did within the time.
  bool Saw(const std::string& text, int timeout_ms = 5000);
  // Presses keys and returns the output from then on, once the text has appeared.
  std::string KeysUntil(const std::string& keys, const std::string& until, int timeout_ms = 5000);

  uint16_t port_ = 0;
  // Arguments the server is started with besides its port (set before QsTest::SetUp runs).
  std::vector<std::string> extra_args_;
  std::unique_ptr<testkit::ServerProcess> qs_;
  size_t seen_ = 0;  // output before this has been matched already
};

}  // namespace qstest
