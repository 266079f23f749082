#include "common/framing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <pthread.h>

using namespace common;

namespace {

class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    if (fds[0] >= 0) close(fds[0]);
    if (fds[1] >= 0) close(fds[1]);
  }
  void Write(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    ASSERT_EQ(write(fds[1], bytes.data() + from, to - from), static_cast<ssize_t>(to - from));
  }
  int fds[2] = {-1, -1};
};

TEST_F(SocketPair, MessageSplitInThreeWrites) {
  const char text[] = "hello screen";
  auto bytes = EncodeMessage(MSG_SCREEN_TEXT, 0, 0x0101, QS_ADDRESS, text, sizeof text);
  std::thread writer([&] {
    Write(bytes, 0, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Write(bytes, 5, 14);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Write(bytes, 14, bytes.size());
  });
  Message msg;
  RecvResult r = MsgRecv(fds[0], msg);
  writer.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.bytes, static_cast<int>(bytes.size()));
  EXPECT_EQ(msg.header.code, MSG_SCREEN_TEXT);
  EXPECT_EQ(msg.header.src, 0x0101);
  EXPECT_EQ(msg.header.len, sizeof text);
  EXPECT_STREQ(reinterpret_cast<const char*>(msg.payload), text);
}

void NoteSignal(int) {}

TEST_F(SocketPair, ASignalWhileWaitingDoesNotEndTheReceive) {
  // A handler without SA_RESTART: every wait the signal lands in returns EINTR, which the receive must
  // take as "wait on", before the first byte and inside a message alike.
  struct sigaction quiet {}, old {};
  quiet.sa_handler = NoteSignal;
  sigemptyset(&quiet.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &quiet, &old), 0);
  const pthread_t reader = pthread_self();
  const char text[] = "after the signals";
  auto bytes = EncodeMessage(MSG_SCREEN_TEXT, 0, 0x0101, QS_ADDRESS, text, sizeof text);
  std::thread writer([&] {
    for (size_t cut : {size_t{0}, size_t{7}, size_t{20}}) {
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_kill(reader, SIGUSR1);
      }
      const size_t next = cut == 20 ? bytes.size() : (cut == 0 ? 7 : 20);
      Write(bytes, cut, next);
    }
  });
  Message msg;
  const RecvResult r = MsgRecv(fds[0], msg);
  writer.join();
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(r.ok()) << RecvStatusText(r.status) << " errno " << r.error;
  EXPECT_STREQ(reinterpret_cast<const char*>(msg.payload), text);
}

TEST_F(SocketPair, TwoMessagesInOneWriteAreReadOneAtATime) {
  uint16_t proid = 0x0200;
  auto a = EncodeMessage(MSG_PROJECT_ACCEPTED, 0, QS_ADDRESS, 0, &proid, 2);
  auto b = EncodeMessage(MSG_WAIT, 0, QS_ADDRESS, 0x0201, nullptr, 0);
  a.insert(a.end(), b.begin(), b.end());
  Write(a, 0, a.size());
  Message msg;
  ASSERT_TRUE(MsgRecv(fds[0], msg).ok());
  EXPECT_EQ(msg.header.code, MSG_PROJECT_ACCEPTED);
  EXPECT_EQ(msg.PayloadAs<uint16_t>(), 0x0200);
  ASSERT_TRUE(MsgRecv(fds[0], msg).ok());
  EXPECT_EQ(msg.header.code, MSG_WAIT);
  EXPECT_EQ(msg.header.dst, 0x0201);
}

TEST_F(SocketPair, LengthAboveTheLimitIsAProtocolError) {
  PacketHeader h{MSG_PACKET, 0, 0x0101, 0x0102, 2033, 0};
  ASSERT_EQ(write(fds[1], &h, sizeof h), 12);
  Message msg;
  EXPECT_EQ(MsgRecv(fds[0], msg).status, RecvStatus::kTooLong);

  // 2032 is the largest payload and is read whole.
  std::vector<uint8_t> payload(kMaxPayload, 7);
  ASSERT_TRUE(MsgSend(fds[1], MSG_PACKET, 0, 1, 2, payload.data(), kMaxPayload));
  ASSERT_TRUE(MsgRecv(fds[0], msg).ok());
  EXPECT_EQ(msg.header.len, kMaxPayload);
  EXPECT_EQ(msg.payload[kMaxPayload - 1], 7);
}

TEST_F(SocketPair, PeerThatStopsMidMessage) {
  auto bytes = EncodeMessage(MSG_BARRIER, 0, 0x0101, QS_ADDRESS, "b1", 3);
  Write(bytes, 0, 8);
  Message msg;
  EXPECT_EQ(MsgRecv(fds[0], msg, 100).status, RecvStatus::kTimeout);  // silent inside the header
  Write(bytes, 8, 14);
  EXPECT_EQ(MsgRecv(fds[0], msg, 100).status, RecvStatus::kTimeout);  // silent inside the payload
  close(fds[1]);
  fds[1] = -1;
  EXPECT_EQ(MsgRecv(fds[0], msg, 100).status, RecvStatus::kClosed);
}

TEST_F(SocketPair, CloseInsideAMessageIsTruncatedAndAtABoundaryIsClosed) {
  auto bytes = EncodeMessage(MSG_BARRIER, 0, 0x0101, QS_ADDRESS, "b1", 3);
  Write(bytes, 0, 14);
  close(fds[1]);
  fds[1] = -1;
  Message msg;
  RecvResult r = MsgRecv(fds[0], msg);
  EXPECT_EQ(r.status, RecvStatus::kTruncated);
  EXPECT_EQ(MsgRecv(fds[0], msg).status, RecvStatus::kClosed);
}

TEST_F(SocketPair, SendWritesSixteenPlusLenWithZeroTrailer) {
  ASSERT_TRUE(MsgSend(fds[1], MSG_ACK, 0, 0, 0, nullptr, 0));
  int32_t index = 3;
  ASSERT_TRUE(MsgSend(fds[1], MSG_ACK, 0, QS_ADDRESS, 0x0100, &index, 4));
  uint8_t got[64];
  ssize_t n = 0, r;
  while (n < 36 && (r = read(fds[0], got + n, sizeof got - n)) > 0) n += r;
  ASSERT_EQ(n, 16 + 20);
  EXPECT_EQ(got[16 + 8], 4);
  EXPECT_EQ(got[16 + 12], 3);
  for (int i = 32; i < 36; ++i) EXPECT_EQ(got[i], 0);
}

}  // namespace
