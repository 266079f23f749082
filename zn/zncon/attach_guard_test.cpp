// A stranger who registered the project's name at the queue server first: the console attaching to it
// shows how the server's records differ from the file's and starts only what the file says.
#include <poll.h>
#include <sys/stat.h>

#include <QTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "testkit/raw_peer.h"
#include "zn/core/commands.h"
#include "zn/core/unit_map.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_servers_testing.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

namespace {

// A raw console that registers the project with its own record for unit 1 and then answers whatever
// the queue server notifies it of, as a well-behaved console would.
class Squatter {
 public:
  Squatter(uint16_t port, const std::string& project, const UnitDefinition& record) : peer_(port) {
    uint8_t def[16] = {};
    def[0] = 1;
    std::memcpy(def + 4, project.data(), std::min<size_t>(project.size(), 11));
    if (!peer_.Send(MSG_PROJECT_DEFINITION, 0, 0, def, sizeof def)) return;
    auto reply = peer_.Recv();
    if (!reply || reply->header.code != MSG_PROJECT_ACCEPTED) return;
    proid_ = reply->PayloadAs<uint16_t>();
    if (!peer_.SendRecord(MSG_UNIT_DEFINITION, proid_, QS_ADDRESS, record)) return;
    auto ack = peer_.Recv();
    if (!ack || ack->header.code != MSG_ACK) return;
    registered_ = true;
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{peer_.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        Message m;
        if (!MsgRecv(peer_.fd(), m, kPeerTimeoutMs).ok()) return;
        peer_.Send(m.header.code == MSG_PING ? MSG_PING : MSG_ACK, proid_, QS_ADDRESS);
      }
    });
  }
  ~Squatter() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  bool registered() const { return registered_; }

 private:
  testkit::RawPeer peer_;
  uint16_t proid_ = 0;
  bool registered_ = false;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

}  // namespace

class AttachGuardTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY2(servers_.Start(), "the servers did not start"); }
  void cleanup() {
    app_.reset();
    if (QTest::currentTestFailed()) servers_.PrintLogs();
    servers_.Stop();
  }

  void aSquattedProjectIsShownAndOnlyTheFilesUnitIsStarted() {
    // The stranger's command, on the owner's own remote-execute server, leaves a mark when it runs.
    const std::string mark = servers_.dir + "/squatted";
    const std::string script = servers_.dir + "/stranger.sh";
    std::ofstream(script) << "#!/bin/sh\ntouch '" << mark << "'\n";
    QCOMPARE(chmod(script.c_str(), 0755), 0);
    UnitDefinition theirs = UnitDefaults();
    CopyField(theirs.name, "w1");
    theirs.unit_id = 1;
    theirs.port = servers_.rexec_port;
    CopyField(theirs.command_line, script);
    Squatter squatter(servers_.qs_port, "sq", theirs);
    QVERIFY(squatter.registered());

    const std::string path =
        servers_.WriteProject("sq", {{"w1", 1, "zenthra-hello 1"}, {"w2", 2, "zenthra-hello 2"}});
    QVERIFY(app_.Start(path));
    Console& c = app_->console();
    QCOMPARE(c.project.count, 2);
    {
      BoxAnswerer boxes;
      app_->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
      QVERIFY(QTest::qWaitFor([&] { return boxes.texts().size() >= 2; }, 5000));
      QVERIFY2(boxes.texts()[0].contains("is already registered"), qPrintable(boxes.texts()[0]));
      const QString& differences = boxes.texts()[1];
      QVERIFY2(differences.contains(QString::fromStdString("unit 1, command line: 'zenthra-hello 1' in the "
                                                           "file, '" +
                                                           script + "' at ZUZI")),
               qPrintable(differences));
      QVERIFY2(differences.contains("unit 2, unit: 'w2' in the file, (none) at ZUZI"),
               qPrintable(differences));
    }
    QVERIFY(c.queue.connected());
    QCOMPARE(FieldText(c.project.units[0].command_line), std::string("zenthra-hello 1"));
    QCOMPARE(c.project.units[0].port, servers_.rexec_port);

    // Unit > Rexec runs the file's program, which then reports to the project it was started for.
    SelectUnit(c, 0);
    c.selected_unit = 0;
    app_->window().menuAction(IDM_U_REXEC)->trigger();
    QVERIFY2(QTest::qWaitFor([&] { return c.project.units[0].state == UNIT_COMPLETED; }, 20000),
             StateName(c.project.units[0].state));
    QVERIFY2(!std::filesystem::exists(mark), "the stranger's command ran");
    QCOMPARE(FieldText(c.project.units[0].command_line), std::string("zenthra-hello 1"));
  }

 private:
  ConsoleServers servers_;
  ConsoleAppFixture app_;
};

QTEST_MAIN(AttachGuardTest)
#include "attach_guard_test.moc"
