// Project registration, refresh, unregistration and unit registration against the real server.
#include <cstring>

#include "common/fixed_text.h"
#include "common/screen_buffer.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

using Registry = QsTest;

void Unregister(Console& c) {
  c.peer->Send(MSG_UNREGISTER_PROJECT, c.proid, QS_ADDRESS);
  auto ack = c.peer->Recv();
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  // Each unit is reported NO ZUZI, then the end of the unregistration comes with the PROID.
  for (;;) {
    auto m = c.Notification();
    ASSERT_TRUE(m.has_value());
    if (m->header.code == MSG_UNREGISTER_DONE) {
      EXPECT_EQ(m->PayloadAs<uint16_t>(), c.proid);
      break;
    }
    ASSERT_EQ(m->header.code, MSG_UNIT_STATE);
    EXPECT_EQ(RecordOf(*m).state, UNIT_NO_SERVER);
  }
}

TEST_F(Registry, ProidsAreAssignedAboveTheHighestAndReused) {
  Console a = Register("A", 1);
  Console b = Register("B", 1);
  EXPECT_EQ(a.proid, 0x0100);
  EXPECT_EQ(b.proid, 0x0200);
  Unregister(b);
  Console c = Register("C", 1);
  EXPECT_EQ(c.proid, 0x0200);
  Unregister(a);
  Console d = Register("D", 1);
  EXPECT_EQ(d.proid, 0x0300);
}

// Past 0xFF00 the next PROID is the lowest one no project uses, so registration never runs out and
// a PROID never wraps to 0 or collides with a project in use.
TEST_F(Registry, ProidsPastFF00TakeTheLowestFree) {
  Console keep = Register("keep", 0);  // 0x0100 stays in use throughout
  Console prev = Register("p0", 0);
  ASSERT_EQ(prev.proid, 0x0200);
  for (int i = 1; prev.proid < 0xFF00; ++i) {
    Console next = Register("p" + std::to_string(i), 0);
    ASSERT_EQ(next.proid, prev.proid + 0x0100);
    Unregister(prev);
    prev = std::move(next);
  }
  Console wrapped = Register("wrapped", 0);
  EXPECT_EQ(wrapped.proid, 0x0200);  // 0x0100 and 0xFF00 are in use
  Console again = Register("again", 0);
  EXPECT_EQ(again.proid, 0x0300);
}

TEST_F(Registry, RoomChecks) {
  std::vector<Console> five;
  for (int i = 0; i < 5; ++i) five.push_back(Register("P" + std::to_string(i), 1));
  // The sixth is refused although its name is new.
  auto c = Connect();
  auto def = ProjectDefinition(1, "sixth");
  c->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto m = c->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_TOO_MANY_PROJECTS);
  EXPECT_EQ(m->header.len, 0);
  EXPECT_TRUE(Saw("Project:sixth, units:1"));
}

// The table keeps one slot for the connection a unit program arrives on, so a project fits only
// when its definitions, the connections in use and that slot do.
TEST_F(Registry, ThirtyUnitsRefusedWhileTenConnectionsAreInUse) {
  Console small = Register("small", 8);  // its console and 8 unit entries: 9 connections
  auto c = Connect();                    // 10 with this one
  auto def = ProjectDefinition(30, "big");
  c->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto m = c->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_NO_CONNECTIONS);
  // With one connection fewer it fits.
  small.peer->Close();
  ASSERT_TRUE(Saw("CloseConnection()"));
  c->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  m = c->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_PROJECT_ACCEPTED);
}

// Two consoles registering at the same moment: the room the first was promised for its definitions
// still to come is counted for the second, which is refused rather than accepted and left short.
TEST_F(Registry, RoomPromisedToDefinitionsStillToComeIsCountedForTheNext) {
  auto a = Connect();
  auto b = Connect();
  auto def = ProjectDefinition(20, "A");
  a->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto m = a->Recv();
  ASSERT_TRUE(m && m->header.code == MSG_PROJECT_ACCEPTED);
  const uint16_t proid = m->PayloadAs<uint16_t>();
  def = ProjectDefinition(20, "B");
  b->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  m = b->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_NO_CONNECTIONS);
  const auto units = Units(20);
  for (int i = 0; i < 20; ++i) {
    a->SendRecord(MSG_UNIT_DEFINITION, proid, QS_ADDRESS, units[i]);
    ASSERT_TRUE(a->Recv());
  }
  EXPECT_TRUE(Join("A", "u20"));
}

TEST_F(Registry, ExistingNameAttachesTheConsole) {
  Console first = Register("shared", 2);
  auto second = Connect();
  auto def = ProjectDefinition(2, "shared");
  second->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto m = second->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_PROJECT_EXISTS);
  EXPECT_EQ(m->PayloadAs<uint16_t>(), first.proid);
  // Attached: it now hears the project's unit events too.
  Console attached{std::move(second), first.proid};
  auto unit = Join("shared", "u1", &first);
  ASSERT_TRUE(unit);
  auto state = attached.State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, UNIT_STARTED);
}

// Another console of the project may unregister it while the first still sends its definitions:
// what follows belongs to no project. Were it made into units, they would hold their slots for good
// and the next project given the same PROID would find its unit IDs taken.
TEST_F(Registry, DefinitionsAfterTheProjectIsUnregisteredMakeNoUnits) {
  auto first = Connect();
  auto def = ProjectDefinition(2, "gone");
  first->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto accepted = first->Recv();
  ASSERT_TRUE(accepted && accepted->header.code == MSG_PROJECT_ACCEPTED);
  const uint16_t proid = accepted->PayloadAs<uint16_t>();
  Console second{Connect(), proid};
  second.peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto exists = second.peer->Recv();
  ASSERT_TRUE(exists && exists->header.code == MSG_PROJECT_EXISTS);
  Unregister(second);
  const auto units = Units(2);
  for (int i = 0; i < 2; ++i) {
    first->SendRecord(MSG_UNIT_DEFINITION, proid, QS_ADDRESS, units[i]);
    auto ack = first->Recv();
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
    EXPECT_EQ(AckValue(*ack), i);
  }
  EXPECT_TRUE(Saw("definition 1 of project gone creates no unit: the project is unregistered"));
  auto done = first->Recv();  // held for it while it was sending
  ASSERT_TRUE(done && done->header.code == MSG_UNREGISTER_DONE);
  first->Send(MSG_ACK);

  Console next = Register("next", {Unit("n1", 1)});
  EXPECT_EQ(next.proid, proid);
  EXPECT_TRUE(Join("next", "n1", &next));
  EXPECT_NE(KeysUntil("L", "bad or unknown packets.").find("04 Connections:"), std::string::npos);
}

struct BadDefinition {
  const char* what;
  uint16_t id;
  const char* name;
  const char* logged;
};

void PrintTo(const BadDefinition& param, std::ostream* os) {
  *os << param.what;
}

class Definitions : public QsTest, public ::testing::WithParamInterface<BadDefinition> {};

// A definition that would break the addressing or the look-up by name creates no entry, and the
// exchange still runs in step: every definition gets its ACK with its index.
TEST_P(Definitions, BadDefinitionCreatesNoEntryButIsAcknowledged) {
  const BadDefinition& bad = GetParam();
  Console c = Register("proj", {Unit("alpha", 1), Unit(bad.name, bad.id), Unit("gamma", 3)});
  EXPECT_TRUE(Saw(std::string("Huston we've got a problem.  definition 1 of project proj creates no unit: ") +
                  bad.logged));
  std::string listing = KeysUntil("L", "bad or unknown packets.");
  EXPECT_NE(listing.find("03 Connections:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("0101  001 alpha"), std::string::npos) << listing;
  EXPECT_NE(listing.find("0103  003 gamma"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Registry, Definitions,
                         ::testing::Values(BadDefinition{"IdZero", 0, "beta", "unit ID 0"},
                                           BadDefinition{"IdAbove255", 256, "beta", "unit ID above 255"},
                                           BadDefinition{"RepeatedId", 1, "beta", "unit ID already defined"},
                                           BadDefinition{"RepeatedName", 2, "alpha",
                                                         "unit name already defined"}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Registry, RefreshSendsCountThenRecordAndScreenOfEveryUnit) {
  Console c = Register("proj", {Unit("one", 1), Unit("two", 2)});
  auto unit = Join("proj", "two", &c);
  ASSERT_TRUE(unit);
  unit->SendText(MSG_SCREEN_TEXT, 0x0102, QS_ADDRESS, "hi\n");
  ASSERT_TRUE(unit->Recv());
  ASSERT_TRUE(c.Notification());  // the relayed text

  auto other = Connect();
  other->SendText(MSG_UPDATE_REQUEST, 0, 0, "proj");
  auto count = other->Recv();
  ASSERT_TRUE(count);
  EXPECT_EQ(count->header.code, MSG_UPDATE_REQUEST);
  ASSERT_EQ(count->header.len, 1);
  EXPECT_EQ(count->payload[0], 2);
  other->Send(MSG_ACK);
  const char* names[] = {"one", "two"};
  for (const char* name : names) {
    auto rec = other->Recv();
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->header.code, MSG_UPDATE_REQUEST);
    EXPECT_STREQ(RecordOf(*rec).name, name);
    other->Send(MSG_ACK);
    auto screen = other->Recv();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->header.len, sizeof(ScreenBuffer));
    ScreenBuffer image;
    std::memcpy(&image, screen->payload, sizeof image);
    if (std::string(name) == "two") {
      EXPECT_EQ(std::string(image.cells, 2), "hi");
      EXPECT_EQ(image.row, 1);
      EXPECT_EQ(image.column, 0);
    } else {
      EXPECT_EQ(image.cells[0], ' ');
    }
    other->Send(MSG_ACK);
  }
  EXPECT_TRUE(Saw("sending 2 unitt"));
}

// A record's password is the console's own business: the server keeps none, so neither a refresh by
// anyone who names the project nor a state report shows one.
TEST_F(Registry, RecordsAreKeptAndShownWithoutAPassword) {
  UnitDefinition one = Unit("one", 1);
  CopyField(one.password, "hunter2");
  Console c = Register("proj", {one});
  auto started = c.Command(MSG_REXEC_TRY, one);
  ASSERT_TRUE(started && started->header.code == MSG_ACK);
  auto state = c.State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, UNIT_START_PENDING);
  EXPECT_STREQ(state->password, "");

  auto other = Connect();
  other->SendText(MSG_UPDATE_REQUEST, 0, 0, "proj");
  ASSERT_TRUE(other->Recv());
  other->Send(MSG_ACK);
  auto rec = other->Recv();
  ASSERT_TRUE(rec);
  EXPECT_STREQ(RecordOf(*rec).name, "one");
  EXPECT_STREQ(RecordOf(*rec).password, "");
}

TEST_F(Registry, RefreshOfUnknownProject) {
  auto c = Connect();
  c->SendText(MSG_UPDATE_REQUEST, 0, 0, "nothing");
  auto m = c->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_NO_SUCH_PROJECT);
  ASSERT_EQ(m->header.len, 1);
  EXPECT_EQ(m->payload[0], 0);
}

TEST_F(Registry, RefreshReportsFewerUnitsThanAnnounced) {
  Console c = Register("proj", {Unit("one", 1), Unit("bad", 0)});
  auto other = Connect();
  other->SendText(MSG_UPDATE_REQUEST, 0, 0, "proj");
  for (int i = 0; i < 3; ++i) {  // count, record, screen
    ASSERT_TRUE(other->Recv());
    other->Send(MSG_ACK);
  }
  EXPECT_TRUE(Saw("Huston we've got a problem.  project proj has units 2 but we found just 1"));
}

TEST_F(Registry, UnitRegistrationAndRefusal) {
  Console c = Register("proj", 2);
  uint16_t conid = 0;
  auto unit = Join("proj", "u2", &c, &conid);
  ASSERT_TRUE(unit);
  EXPECT_EQ(conid, 0x0102);
  EXPECT_TRUE(Saw("unit is asking for name u2 inproject 0100"));

  // Unknown project: refused at the first step and closed.
  auto stranger = Connect();
  stranger->SendText(MSG_UNIT_REGISTER, 0, 0, "nope");
  auto m = stranger->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_UNIT_REFUSED);
  EXPECT_TRUE(stranger->WaitClosed());

  // Unknown name, and a name already connected: refused at the second step.
  for (const char* name : {"u9", "u2"}) {
    auto peer = Connect();
    peer->SendText(MSG_UNIT_REGISTER, 0, 0, "proj");
    ASSERT_TRUE(peer->Recv());
    peer->SendText(MSG_UNIT_REGISTER, 0x0100, QS_ADDRESS, name);
    auto r = peer->Recv();
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r->header.code, MSG_UNIT_REFUSED) << name;
    EXPECT_TRUE(peer->WaitClosed()) << name;
  }
}

TEST_F(Registry, DisconnectMakesGhostAndTheUnitMayRegisterAgain) {
  Console c = Register("proj", 2);
  uint16_t u1 = 0, u2 = 0;
  auto first = Join("proj", "u1", &c, &u1);
  auto peer = Join("proj", "u2", &c, &u2);
  ASSERT_TRUE(first && peer);
  first->Send(MSG_PACKET, u1, u2, "x", 1);
  ASSERT_TRUE(first->Recv());
  peer->Close();
  auto ghost = c.State();
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->state, UNIT_GHOST);
  EXPECT_TRUE(Saw("Disconnecting 0102"));
  // Its packets went with the connection.
  EXPECT_EQ(KeysUntil("B", "PACKETS on CONID = 0102 \n").find("PKTID"), std::string::npos);

  auto again = Join("proj", "u2", &c);
  ASSERT_TRUE(again);
  auto m = Request(*again, ANY_SOURCE, PKT_NOWAIT);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_NO_PACKET);
}

TEST_F(Registry, UnregisterRemovesUnitsAndDetachesConsoles) {
  Console c = Register("proj", 2);
  auto unit = Join("proj", "u1", &c);
  ASSERT_TRUE(unit);
  Unregister(c);
  EXPECT_TRUE(unit->WaitClosed());
  std::string listing = KeysUntil("L", "bad or unknown packets.");
  EXPECT_NE(listing.find("00 Projects:"), std::string::npos) << listing;
  // The console stays until it closes, but no longer as the project's.
  EXPECT_NE(listing.find("01 Connections:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("00 0000  0000  000"), std::string::npos) << listing;
  // It may register a project again.
  auto def = ProjectDefinition(0, "next");
  c.peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  auto m = c.peer->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_PROJECT_ACCEPTED);
}

TEST_F(Registry, ClosingConsoleKeepsTheProject) {
  Console c = Register("proj", 1);
  c.peer->Close();
  ASSERT_TRUE(Saw("CloseConnection()"));
  auto unit = Join("proj", "u1");
  EXPECT_TRUE(unit);
}

}  // namespace
}  // namespace qstest
