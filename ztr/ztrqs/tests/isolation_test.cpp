// Nothing one peer does holds up the others: a turn that serves many registrations at once, a peer
// that reads nothing, consoles that answer late or never.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ztr/ztrqs/tests/qs_fixture.h"

namespace qstest {
namespace {

using Clock = std::chrono::steady_clock;

uint16_t LocalPort(const testkit::RawPeer& peer) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

// The state letter of /proc/PID/stat (after the parenthesised name).
char ProcessState(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class Isolation : public QsTest {
 protected:
  // Waits until the server has accepted the peer's connection.
  void ExpectAccepted(const testkit::RawPeer& peer) {
    ASSERT_TRUE(Saw("Accepted connection from 127.0.0.1: " + std::to_string(LocalPort(peer)))) << qs_->Tail();
  }
  // The server stopped while the peers write, so that it finds everything in one wait.
  struct Stopped {
    testkit::Process& server;
    explicit Stopped(testkit::Process& p) : server(p) {
      server.Signal(SIGSTOP);
      // The signal is delivered on the way: a turn the server is in would serve part of the bytes.
      const std::string stat = "/proc/" + std::to_string(server.pid()) + "/stat";
      for (int i = 0; i < 200 && ProcessState(stat) != 'T'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(ProcessState(stat), 'T');
    }
    ~Stopped() { server.Signal(SIGCONT); }
  };
};

// Registrations of two projects served in one turn: the slots the first project's programs leave
// are taken by the second's definitions and then by its programs. Every one is answered.
TEST_F(Isolation, RegistrationsOfSeveralProjectsInOneTurnAreAllAnswered) {
  constexpr int kUnits = 12;
  Console first = Register("first", kUnits);
  std::vector<std::unique_ptr<testkit::RawPeer>> first_units, second_units;
  for (int i = 0; i < kUnits; ++i) first_units.push_back(Connect());
  Console second;
  second.peer = Connect();
  auto def = ProjectDefinition(kUnits, "second");
  second.peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
  auto accepted = second.peer->Recv();
  ASSERT_TRUE(accepted && accepted->header.code == MSG_PROJECT_ACCEPTED);
  second.proid = accepted->PayloadAs<uint16_t>();
  for (int i = 0; i < kUnits; ++i) second_units.push_back(Connect());
  for (auto& peer : second_units) ExpectAccepted(*peer);

  {
    Stopped stopped(qs_->process());
    for (int i = 0; i < kUnits; ++i) {
      const std::string name = "u" + std::to_string(i + 1);
      first_units[i]->SendText(MSG_UNIT_REGISTER, 0, 0, "first");
      first_units[i]->SendText(MSG_UNIT_REGISTER, first.proid, QS_ADDRESS, name);
      second.peer->SendRecord(MSG_UNIT_DEFINITION, second.proid, QS_ADDRESS,
                              Unit(name, static_cast<uint16_t>(i + 1)));
    }
    for (int i = 0; i < kUnits; ++i) {
      second_units[i]->SendText(MSG_UNIT_REGISTER, 0, 0, "second");
      second_units[i]->SendText(MSG_UNIT_REGISTER, second.proid, QS_ADDRESS, "u" + std::to_string(i + 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every byte is in the server's sockets
  }

  for (int i = 0; i < kUnits; ++i) {
    auto ack = second.peer->Recv();
    ASSERT_TRUE(ack) << "definition " << i;
    EXPECT_EQ(AckValue(*ack), i);
  }
  auto expect_registered = [](std::vector<std::unique_ptr<testkit::RawPeer>>& units, uint16_t proid) {
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i + 1) + " of project " + std::to_string(proid));
      auto m = units[i]->Recv();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.code, MSG_UNIT_PROID);
      m = units[i]->Recv();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.code, MSG_UNIT_ACCEPTED);
      EXPECT_EQ(m->header.dst, proid + i + 1);
    }
  };
  expect_registered(first_units, first.proid);
  expect_registered(second_units, second.proid);
  for (Console* c : {&first, &second}) {
    for (int i = 0; i < kUnits; ++i) {
      auto state = c->State();
      ASSERT_TRUE(state) << "state " << i << " of project " << c->proid;
      EXPECT_EQ(state->state, UNIT_STARTED);
    }
  }
}

}  // namespace
}  // namespace qstest
