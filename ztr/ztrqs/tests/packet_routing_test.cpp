// Packet stores and routing in the running server, through its sockets: PKTIDs, replacement, sources,
// parking, commands, broadcast, room (the modules on their own: store_and_requests_test.cpp).
#include <poll.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

// A size as the server's trace writes it, "%04d".
std::string Padded(size_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", static_cast<int>(n));
  return text;
}

class Packets : public QsTest {
 protected:
  // A project of three units with u1 and u2 connected; no console stays attached unless asked.
  void Start(bool keep_console = false) {
    console_ = Register("proj", 3);
    if (!keep_console) {
      console_.peer->Close();
      ASSERT_TRUE(Saw("CloseConnection()"));
    }
    Console* c = keep_console ? &console_ : nullptr;
    u1_ = Join("proj", "u1", c);
    u2_ = Join("proj", "u2", c);
    ASSERT_TRUE(u1_ && u2_);
  }
  int32_t Send(testkit::RawPeer& from, uint16_t src, uint16_t dst, size_t bytes, uint16_t flags = 0,
               char fill = 'p') {
    std::string payload(bytes, fill);
    from.Send(MSG_PACKET, src, dst, payload.data(), static_cast<uint16_t>(bytes), flags);
    auto ack = from.Recv();
    EXPECT_TRUE(ack && ack->header.code == MSG_ACK);
    return ack ? AckValue(*ack) : -1;
  }
  std::string Buffers() { return KeysUntil("B", "PACKETS on CONID = 0103 \n"); }
  // u2 asks for a packet from u1 and is parked (MSG_WAIT, the console hears of it); its answer to the
  // park brings the command waiting in its store.
  void ExpectParkedThenGiven(uint16_t command) {
    auto m = Request(*u2_, 0x0101);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_WAIT);
    ASSERT_TRUE(console_.State());
    u2_->Send(MSG_ACK);
    auto given = u2_->Recv();
    ASSERT_TRUE(given);
    EXPECT_EQ(given->header.code, command);
  }

  Console console_;
  std::unique_ptr<testkit::RawPeer> u1_, u2_;
};

TEST_F(Packets, PktidsCountUpAndReplaceTakesTheNewestFromTheSource) {
  Start();
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 10), PKT_STORED);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 20), PKT_STORED);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 30, 0, 'c'), PKT_STORED);
  EXPECT_TRUE(Saw("PACKEt from u1(0101) to u2(0102) len = 30"));
  std::string b = Buffers();
  EXPECT_NE(b.find("PACKETS on CONID = 0102 \n"
                   "PKTID:001 src:0101 dst:0102 bytes:010 \n"
                   "PKTID:002 src:0101 dst:0102 bytes:020 \n"
                   "PKTID:003 src:0101 dst:0102 bytes:030 \n"),
            std::string::npos)
      << b;
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 5, PKT_REPLACE, 'r'), PKT_STORED);
  b = Buffers();
  EXPECT_NE(b.find("PKTID:001 src:0101 dst:0102 bytes:010 \n"
                   "PKTID:002 src:0101 dst:0102 bytes:020 \n"
                   "PKTID:004 src:0101 dst:0102 bytes:005 \n"),
            std::string::npos)
      << b;
  // Delivered oldest first, unchanged, the stored flags included.
  std::vector<std::pair<uint16_t, uint16_t>> expected = {{10, 0}, {20, 0}, {5, PKT_REPLACE}};
  for (auto [len, flags] : expected) {
    auto m = Request(*u2_, 0x0101);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_PACKET);
    EXPECT_EQ(m->header.len, len);
    EXPECT_EQ(m->header.flags, flags);
    EXPECT_EQ(m->header.src, 0x0101);
    EXPECT_EQ(m->header.dst, 0x0102);
  }
}

TEST_F(Packets, AnySourceTakesTheOldestAndAWantedSourceSkipsOthers) {
  Start();
  auto u3 = Join("proj", "u3");
  ASSERT_TRUE(u3);
  Send(*u1_, 0x0101, 0x0103, 1, 0, 'a');
  Send(*u2_, 0x0102, 0x0103, 1, 0, 'b');
  Send(*u1_, 0x0101, 0x0103, 1, 0, 'c');
  auto m = Request(*u3, 0x0102);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->payload[0], 'b');
  for (uint16_t any : {uint16_t{0x01FF}, uint16_t{0x37FF}}) {
    m = Request(*u3, any);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_PACKET);
    EXPECT_EQ(m->payload[0], any == 0x01FF ? 'a' : 'c');
  }
}

TEST_F(Packets, NowaitWithNothingStoredLeavesTheStateAlone) {
  Start();
  auto m = Request(*u2_, ANY_SOURCE, PKT_NOWAIT);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_NO_PACKET);
  EXPECT_EQ(m->header.len, 0);
  std::string listing = KeysUntil("L", "bad or unknown packets.");
  EXPECT_NE(listing.find("0102  002 u2             104 STARTED"), std::string::npos) << listing;
}

TEST_F(Packets, ParkedReceiverGetsItsPacketWhenItArrives) {
  Start(/*keep_console=*/true);
  auto m = Request(*u2_, 0x0101);
  auto parked = console_.State();
  ASSERT_TRUE(parked);
  EXPECT_EQ(parked->state, UNIT_RECV_BLOCK);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_WAIT);
  u2_->Send(MSG_ACK);  // the answer to MSG_WAIT, discarded

  // A packet from another source does not wake it.
  auto u3 = Join("proj", "u3", &console_);
  ASSERT_TRUE(u3);
  EXPECT_EQ(Send(*u3, 0x0103, 0x0102, 3), PKT_STORED);
  Message none;
  EXPECT_EQ(u2_->RecvWithStatus(none, 300).status, RecvStatus::kTimeout);

  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 7, 0, 'w'), PKT_STORED);
  auto delivered = u2_->Recv();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->header.code, MSG_PACKET);
  EXPECT_EQ(delivered->header.src, 0x0101);
  EXPECT_EQ(delivered->header.len, 7);
  EXPECT_EQ(testkit::PayloadText(*delivered), "wwwwwww");
  // The state stays RECV BLOCK until the unit reports again; the other packet stays stored.
  std::string b = Buffers();
  EXPECT_NE(b.find("PACKETS on CONID = 0102 \nPKTID:001 src:0103"), std::string::npos) << b;
}

// The packet reaches the parked receiver before its sender hears it was stored: a sender that goes
// on to tell the receiver anything else by another way finds the packet already there.
TEST_F(Packets, ParkedReceiverHasItsPacketBeforeTheSenderHasItsAck) {
  Start();
  auto wait = Request(*u2_, 0x0101);
  ASSERT_TRUE(wait);
  ASSERT_EQ(wait->header.code, MSG_WAIT);
  u2_->Send(MSG_ACK);  // the answer to MSG_WAIT, discarded

  const std::string packet_sent = "send() " + Padded(WireSize(9)) + " bytes OK.";
  const std::string ack_sent = "send() " + Padded(WireSize(sizeof(int32_t))) + " bytes OK.";
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 9, 0, 'o'), PKT_STORED);
  // On loopback a write lands in the peer's socket before the write returns, so the packet the server
  // wrote first is readable at once.
  pollfd p{u2_->fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 1) << "the ACK came before the packet was on the receiver's connection";
  auto delivered = u2_->Recv();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->header.code, MSG_PACKET);
  EXPECT_EQ(testkit::PayloadText(*delivered), "ooooooooo");

  ASSERT_TRUE(Saw("PACKEt from u1(0101) to u2(0102) len = 9"));
  const size_t from = seen_;
  ASSERT_TRUE(Saw(ack_sent));
  const std::string between = qs_->Output().substr(from, seen_ - from);
  EXPECT_NE(between.find(packet_sent), std::string::npos) << between;
}

// Messages that wait together are taken together, and packets are served first.
TEST_F(Packets, RequestArrivingWithItsPacketGetsItWithoutParking) {
  Start(/*keep_console=*/true);
  qs_->process().Write("P");  // the server waits for the console's answer to its ping
  auto ping = console_.peer->Recv();
  ASSERT_TRUE(ping && ping->header.code == MSG_PING);
  u1_->Send(MSG_PACKET_REQUEST, 0x0102, QS_ADDRESS);  // u1 sits in a lower slot than u2
  u2_->Send(MSG_PACKET, 0x0102, 0x0101, "now", 3);
  ASSERT_TRUE(Saw("sending ping to connection 0 "));
  console_.peer->Send(MSG_PING);
  auto m = u1_->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_PACKET);
  EXPECT_EQ(testkit::PayloadText(*m), "now");
  auto ack = u2_->Recv();
  ASSERT_TRUE(ack);
  EXPECT_EQ(AckValue(*ack), PKT_STORED);
}

TEST_F(Packets, CommandsGoAheadOfPackets) {
  Start(/*keep_console=*/true);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 4), PKT_STORED);
  auto ack = console_.Command(MSG_STOP, Unit("u2", 2));
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header.code, MSG_ACK);
  auto pending = console_.State();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state, UNIT_STOP_PENDING);

  auto m = Request(*u2_, 0x0101);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_WAIT);
  auto blocked = console_.State();
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->state, UNIT_RECV_BLOCK);
  u2_->Send(MSG_ACK);
  auto stop = u2_->Recv();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->header.code, MSG_STOP);
  EXPECT_EQ(stop->header.src, 0x0100);
  EXPECT_EQ(stop->header.dst, 0x0102);
  EXPECT_EQ(stop->header.len, 0);
  std::string b = Buffers();
  EXPECT_NE(b.find("PACKETS on CONID = 0102 \nPKTID:001 src:0101 dst:0102 bytes:004 \n"), std::string::npos)
      << b;
}

TEST_F(Packets, CommandForAParkedUnitIsDeliveredAtOnce) {
  Start(/*keep_console=*/true);
  ASSERT_EQ(Request(*u2_, 0x0101)->header.code, MSG_WAIT);
  ASSERT_TRUE(console_.State());
  u2_->Send(MSG_ACK);
  for (uint16_t code : {uint16_t{MSG_RUN}, uint16_t{MSG_PAUSE}}) {
    auto ack = console_.Command(code, Unit("u2", 2));
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
    auto state = console_.State();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, code == MSG_RUN ? UNIT_RUN_PENDING : UNIT_PAUSE_PENDING);
    if (code == MSG_RUN) {
      auto run = u2_->Recv();
      ASSERT_TRUE(run);
      EXPECT_EQ(run->header.code, MSG_RUN);
    }
  }
  // No longer parked, the PAUSE waits in the store for the next request.
  ASSERT_NO_FATAL_FAILURE(ExpectParkedThenGiven(MSG_PAUSE));
}

TEST_F(Packets, BroadcastStoresOneCopyForEveryOtherUnit) {
  Start();
  u2_->Send(MSG_BROADCAST, 0x0102, 0x0777, "all", 3);
  auto ack = u2_->Recv();
  ASSERT_TRUE(ack);
  EXPECT_EQ(AckValue(*ack), PKT_STORED);
  std::string b = Buffers();
  EXPECT_NE(b.find("PACKETS on CONID = 0100 \nPACKETS on CONID = 0101 \n"
                   "PKTID:001 src:0102 dst:0777 bytes:003 \nPACKETS on CONID = 0102 \n"
                   "PACKETS on CONID = 0103 \nPKTID:001 src:0102 dst:0777 bytes:003 \n"),
            std::string::npos)
      << b;
  auto m = Request(*u1_, ANY_SOURCE);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_PACKET);
  EXPECT_EQ(testkit::PayloadText(*m), "all");
}

// A broadcast whose copy for one unit finds no room still reaches the others, and its sender learns of
// the loss whether that unit comes before or after one whose copy was stored.
TEST_F(Packets, BroadcastReportsALostCopyAndStoresTheOthers) {
  struct Case {
    const char* project;
    int full;  // index of the unit whose store is full; u3 (index 2) broadcasts
  };
  for (const Case& c : {Case{"first", 0}, Case{"second", 1}}) {
    SCOPED_TRACE(c.project);
    Console console = Register(c.project, 3);
    ASSERT_NE(console.proid, 0);
    console.peer->Close();
    std::unique_ptr<testkit::RawPeer> units[3];
    for (int i = 0; i < 3; ++i) {
      units[i] = Join(c.project, "u" + std::to_string(i + 1));
      ASSERT_TRUE(units[i]);
    }
    const auto conid = [&](int i) { return static_cast<uint16_t>(console.proid + 1 + i); };
    const int other = 1 - c.full;
    EXPECT_EQ(Send(*units[other], conid(other), conid(c.full), 2000), PKT_STORED);
    EXPECT_EQ(Send(*units[other], conid(other), conid(c.full), 2000), PKT_STORED);
    EXPECT_EQ(Send(*units[other], conid(other), conid(c.full), 30), PKT_STORED);  // exactly full

    units[2]->Send(MSG_BROADCAST, conid(2), 0x0777, "all", 3);
    auto ack = units[2]->Recv();
    ASSERT_TRUE(ack);
    EXPECT_EQ(AckValue(*ack), PKT_NO_ROOM);
    auto m = Request(*units[other], conid(2));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_PACKET);
    EXPECT_EQ(testkit::PayloadText(*m), "all");
  }
}

TEST_F(Packets, FullStoreAcknowledgesWithTheLoss) {
  Start();
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 2000), PKT_STORED);  // 2022 bytes
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 2000), PKT_STORED);  // 4044 bytes
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 31), PKT_NO_ROOM);   // 53 > 52 free
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 30), PKT_STORED);    // exactly full
  // The room is checked before a replacement, so a replacing packet needs room of its own.
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 1, PKT_REPLACE), PKT_NO_ROOM);
  std::string b = Buffers();
  EXPECT_NE(b.find("PKTID:001 src:0101 dst:0102 bytes:2000 \n"
                   "PKTID:002 src:0101 dst:0102 bytes:2000 \n"
                   "PKTID:003 src:0101 dst:0102 bytes:030 \n"
                   "PACKETS on CONID = 0103"),
            std::string::npos)
      << b;
}

TEST_F(Packets, UnknownDestinationAndConsoleDestinationAreReported) {
  Start();
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0109, 1), PKT_NO_RECEIVER);
  EXPECT_TRUE(Saw("Packet to unknown destination"));
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0100, 1), PKT_NO_RECEIVER);  // the console has gone
  auto console = Connect();
  auto def = ProjectDefinition(3, "proj");
  console->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  ASSERT_EQ(console->Recv()->header.code, MSG_PROJECT_EXISTS);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0100, 1), PKT_NO_STORE);
  // A unit that is not connected has a store all the same.
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0103, 1), PKT_STORED);
}

// Commands have room of their own beside a full store: the console's PAUSE and a barrier's
// release still reach the unit, and the stored packets stay.
TEST_F(Packets, CommandsReachAUnitWhoseStoreIsFull) {
  Start(/*keep_console=*/true);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 2000), PKT_STORED);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 2000), PKT_STORED);
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 30), PKT_STORED);  // exactly full
  EXPECT_EQ(Send(*u1_, 0x0101, 0x0102, 1), PKT_NO_ROOM);

  auto ack = console_.Command(MSG_PAUSE, Unit("u2", 2));
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  auto pending = console_.State();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state, UNIT_PAUSE_PENDING);
  ASSERT_NO_FATAL_FAILURE(ExpectParkedThenGiven(MSG_PAUSE));

  for (auto* u : {u1_.get(), u2_.get()}) {
    u->SendText(MSG_BARRIER, 0, QS_ADDRESS, "b");
    auto echo = u->Recv();
    ASSERT_TRUE(echo && echo->header.code == MSG_BARRIER);
    const uint16_t list[] = {2, 1, 2};
    u->Send(MSG_ACK, 0, QS_ADDRESS, list, sizeof list);
    auto answer = u->Recv();
    ASSERT_TRUE(answer && answer->header.code == MSG_ACK);
  }
  for (auto* u : {u1_.get(), u2_.get()}) {
    u->Send(MSG_UNIT_AT_BARRIER);
    auto wait = u->Recv();
    ASSERT_TRUE(wait && wait->header.code == MSG_WAIT);
    u->Send(MSG_ACK);
    ASSERT_TRUE(console_.State());
  }
  for (auto* u : {u1_.get(), u2_.get()}) {
    auto run = u->Recv();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->header.code, MSG_RUN);
  }
  std::string b = Buffers();
  EXPECT_NE(b.find("PACKETS on CONID = 0102 \nPKTID:001 src:0101 dst:0102 bytes:2000 \n"
                   "PKTID:002 src:0101 dst:0102 bytes:2000 \nPKTID:003 src:0101 dst:0102 bytes:030 \n"
                   "PACKETS on CONID = 0103"),
            std::string::npos)
      << b;
}

using Stores = QsTest;

// Projects that keep their stores after their consoles have gone, and units filling the table: every
// unit still has a store, so what it is sent and commanded reaches it.
TEST_F(Stores, EveryUnitHasAStoreWhenTheTableIsFull) {
  for (const char* name : {"p1", "p2", "p3", "p4"}) {
    Console c = Register(name, std::string(name) == "p4" ? 30 : 0);
    c.peer->Close();
    ASSERT_TRUE(Saw("CloseConnection()"));
  }
  Console c = Register("p5", 8);  // 30 + 8 unit entries, this console, and a slot to arrive on
  ASSERT_EQ(c.proid, 0x0500);
  auto u1 = Join("p5", "u1", &c);
  auto u8 = Join("p5", "u8", &c);
  ASSERT_TRUE(u1 && u8);
  std::string payload = "data";
  u1->Send(MSG_PACKET, 0x0501, 0x0508, payload.data(), 4);
  auto ack = u1->Recv();
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  EXPECT_EQ(AckValue(*ack), PKT_STORED);
  auto run = c.Command(MSG_RUN, Unit("u8", 8));
  ASSERT_TRUE(run && run->header.code == MSG_ACK);
  auto pending = c.State();
  ASSERT_TRUE(pending && pending->state == UNIT_RUN_PENDING);
  // A command waiting is handed over as the answer to the park, as ever.
  auto wait = Request(*u8, 0x0501);
  ASSERT_TRUE(wait && wait->header.code == MSG_WAIT);
  ASSERT_TRUE(c.State());
  u8->Send(MSG_ACK);
  auto given = u8->Recv(1000);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->header.code, MSG_RUN);
  EXPECT_FALSE(Saw("No place in buff_list", 100));
}

}  // namespace
}  // namespace qstest
