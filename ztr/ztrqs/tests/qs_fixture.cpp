#include "ztr/ztrqs/tests/qs_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/fixed_text.h"
#include "testkit/server_process.h"

using namespace common;

namespace qstest {

UnitDefinition Unit(const std::string& name, uint16_t id, uint16_t start_timeout) {
  UnitDefinition u = UnitDefaults();
  CopyField(u.name, name);
  u.unit_id = id;
  u.start_timeout = start_timeout;
  return u;
}

std::vector<UnitDefinition> Units(int n) {
  std::vector<UnitDefinition> units;
  for (int i = 1; i <= n; ++i) units.push_back(Unit("u" + std::to_string(i), static_cast<uint16_t>(i)));
  return units;
}

std::vector<uint8_t> ProjectDefinition(int units, const std::string& name) {
  std::vector<uint8_t> p(16, 0);
  int32_t count = units;
  std::memcpy(p.data(), &count, 4);
  std::memcpy(p.data() + 4, name.data(), name.size() < 12 ? name.size() : 12);
  return p;
}

int32_t AckValue(const Message& m) {
  return m.PayloadAs<int32_t>(-1);
}

UnitDefinition RecordOf(const Message& m) {
  UnitDefinition r{};
  EXPECT_TRUE(DecodeUnitDefinition(m.payload, m.header.len, r)) << "len " << m.header.len;
  return r;
}

std::optional<UnitDefinition> Console::State(int timeout_ms) {
  auto m = Notification(timeout_ms);
  if (!m) return std::nullopt;
  EXPECT_EQ(m->header.code, MSG_UNIT_STATE);
  if (m->header.code != MSG_UNIT_STATE) return std::nullopt;
  return RecordOf(*m);
}

std::optional<Message> Console::Notification(int timeout_ms) {
  auto m = peer->Recv(timeout_ms);
  if (m) peer->Send(MSG_ACK);
  return m;
}

std::optional<Message> Console::Command(uint16_t code, const UnitDefinition& record) {
  peer->SendRecord(code, proid, QS_ADDRESS, record);
  return peer->Recv();
}

void QsTest::SetUp() {
  // The server takes a port the system chooses and tells it, so that no other test can take the port
  // between its choice and the bind.
  std::vector<std::string> args{"--port", "0"};
  if (const char* spin = std::getenv("ZENTHRA_TEST_QS_SPIN")) args.insert(args.end(), {"--spin", spin});
  // The senders as asked for, else one: what peers see must not depend on the machine's processors.
  const char* senders = std::getenv("ZENTHRA_TEST_QS_SENDERS");
  args.insert(args.end(), {"--senders", senders != nullptr ? senders : "1"});
  args.insert(args.end(), extra_args_.begin(), extra_args_.end());
  qs_ = std::make_unique<testkit::ServerProcess>(testkit::BinPath("ztrqs"), args, 0, "",
                                                 testkit::ServerProcess::Printed("listen done.."));
  ASSERT_TRUE(Saw("listen done..")) << qs_->Tail();
  // "bind() OK socket:FD:PORT"
  const std::string output = qs_->Output();
  const size_t at = output.find("bind() OK socket:");
  ASSERT_NE(at, std::string::npos) << qs_->Tail();
  const size_t colon = output.find(':', at + std::strlen("bind() OK socket:"));
  ASSERT_NE(colon, std::string::npos) << qs_->Tail();
  port_ = static_cast<uint16_t>(std::atoi(output.c_str() + colon + 1));
  ASSERT_NE(port_, 0) << qs_->Tail();
}

void QsTest::TearDown() {
  if (!qs_) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // what the last step made it write
  const std::string output = qs_->Output();
  for (const char* report : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
    EXPECT_EQ(output.find(report), std::string::npos) << output.substr(output.find(report));
  if (HasFailure()) std::fprintf(stderr, "%s\n", qs_->Tail().c_str());
}

std::unique_ptr<testkit::RawPeer> QsTest::Connect() {
  return std::make_unique<testkit::RawPeer>(port_);
}

Console QsTest::Register(const std::string& name, const std::vector<UnitDefinition>& units) {
  Console c;
  c.peer = Connect();
  auto def = ProjectDefinition(static_cast<int>(units.size()), name);
  c.peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
  auto accepted = c.peer->Recv();
  EXPECT_TRUE(accepted.has_value());
  if (!accepted) return c;
  EXPECT_EQ(accepted->header.code, MSG_PROJECT_ACCEPTED);
  c.proid = accepted->PayloadAs<uint16_t>();
  for (size_t i = 0; i < units.size(); ++i) {
    c.peer->SendRecord(MSG_UNIT_DEFINITION, c.proid, QS_ADDRESS, units[i]);
    auto ack = c.peer->Recv();
    EXPECT_TRUE(ack && ack->header.code == MSG_ACK && AckValue(*ack) == static_cast<int32_t>(i));
  }
  return c;
}

std::unique_ptr<testkit::RawPeer> QsTest::Join(const std::string& project, const std::string& unit,
                                               Console* console, uint16_t* conid) {
  auto peer = Connect();
  peer->SendText(MSG_UNIT_REGISTER, 0, 0, project);
  auto proid = peer->Recv();
  if (!proid || proid->header.code != MSG_UNIT_PROID) return nullptr;
  peer->SendText(MSG_UNIT_REGISTER, proid->header.dst, QS_ADDRESS, unit);
  auto accepted = peer->Recv();
  if (!accepted || accepted->header.code != MSG_UNIT_ACCEPTED) return nullptr;
  if (conid != nullptr) *conid = accepted->header.dst;
  if (console != nullptr) {
    auto state = console->State();
    EXPECT_TRUE(state && state->state == UNIT_STARTED);
  }
  return peer;
}

std::optional<Message> QsTest::Request(testkit::RawPeer& unit, uint16_t wanted, uint16_t flags) {
  unit.Send(MSG_PACKET_REQUEST, wanted, QS_ADDRESS, nullptr, 0, flags);
  return unit.Recv();
}

// The server prints much without a newline (".", "send() ... "), so the output is searched as a
// stream from a cursor rather than line by line.
bool QsTest::Saw(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t at = qs_->Output().find(text, seen_);
    if (at != std::string::npos) {
      seen_ = at + text.size();
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string QsTest::KeysUntil(const std::string& keys, const std::string& until, int timeout_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const size_t mark = qs_->Output().size();
  seen_ = mark;
  qs_->process().Write(keys);
  Saw(until, timeout_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the rest of the burst (of a B listing)
  return qs_->Output().substr(mark);
}

}  // namespace qstest
