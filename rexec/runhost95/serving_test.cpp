// runhost95 serving the remote-execute protocol through its window's notifiers, on the offscreen
// platform: real starts and kills of a probe program, tokens it never issued, a port already in use,
// a silent peer, and a peer from another host (a network namespace) that is not allowed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/gui/tray_icon.h"
#include "common/trace_log.h"
#include "platform/net.h"
#include "rexec/connection.h"
#include "rexec/probe_support.h"
#include "rexec/runhost95/command_ids.h"
#include "rexec/runhost95/main_window.h"
#include "rexec/runhost95/resources.h"
#include "rexec/runhost95/tray_app.h"
#include "testkit/free_port.h"
#include "testkit/rexec_client.h"
#include "testkit/two_hosts.h"

using namespace common;
using namespace rexec::runhost95;

using testkit::RexecExchangeResult;

namespace {

const std::vector<uint8_t> kZero{0, 0, 0, 0};

}  // namespace

class ServingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { rexec_test::PrepareEnvironment(); }

  void init() {
    QVERIFY(!dir_.path().empty());
    Make(testkit::FreePort());
    QVERIFY(app_->StartListening());
  }

  void cleanup() {
    // Probes still running are killed while the server lives to reap them.
    const bool reaped = probes_.KillAll(WaitReaped);
    app_.reset();
    QVERIFY2(reaped, "a killed probe was not reaped");
  }

  void startRunsTheProgramAndKillEndsIt() {
    const std::string command = "rexec_probe " + Record("a") + " one";
    const QString from = Mark();
    const RexecExchangeResult start = Exchange("C" + command);
    QVERIFY(start.closed);
    const std::optional<uint32_t> token = testkit::DecodeRexecReply(start.reply);
    QVERIFY(token && *token != 0);
    const QStringList lines = LinesSince(from);
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QStringLiteral("FD_ACCEPT"));
    QVERIFY2(lines[1].startsWith("Accepted connection from 127.0.0.1: "), qPrintable(lines[1]));
    QCOMPARE(lines[2],
             QStringLiteral("received %1 bytes 'C%2'").arg(command.size() + 1).arg(command.c_str()));
    QVERIFY2(lines[3].startsWith(QStringLiteral("Execution %1 for 127.0.0.1:").arg(command.c_str())),
             qPrintable(lines[3]));
    QVERIFY2(lines[3].endsWith(" Success"), qPrintable(lines[3]));

    const pid_t pid = Probe("a");
    QVERIFY(rexec_test::Alive(pid));
    const QString before_kill = Mark();
    QCOMPARE(Exchange(testkit::RexecKillRequest(*token)).reply, (std::vector<uint8_t>{1, 0, 0, 0}));
    const QRegularExpression completed("^DestroyProcess\\(\\) for 127\\.0\\.0\\.1:\\d+ completed$");
    QVERIFY2(LinesSince(before_kill).indexOf(completed) >= 0, qPrintable(LinesSince(before_kill).join('\n')));
    QVERIFY2(WaitReaped(pid), "killed, and reaped by the server");
    // The server told how the process ended as it reaped it.
    const QString ended = QStringLiteral("PID:%1 ended by signal 9 (SIGKILL): %2")
                              .arg(QString::number(*token, 16).toUpper(), QString::fromStdString(command));
    QVERIFY2(LinesSince(before_kill).contains(ended), qPrintable(LinesSince(before_kill).join('\n')));
    QCOMPARE(app_->server().processes().size(), size_t{0});
    QCOMPARE(Exchange(testkit::RexecKillRequest(*token)).reply, kZero);  // a token is honoured once
  }

  void tokensNeverIssuedAndFailedStartsAreAnsweredZero() {
    struct Case {
      std::string request;
      QString last_line;
    };
    const Case cases[] = {
        {testkit::RexecKillRequest(0x12345678u), "DestroyProcess() for 127.0.0.1:"},
        {testkit::RexecKillRequest(0), "DestroyProcess() for 127.0.0.1:"},
        {"Cno-such-program-zenthra", "Execution no-such-program-zenthra for 127.0.0.1:"},
        {"C", "Execution  for 127.0.0.1:"},
    };
    for (const Case& c : cases) {
      const QString from = Mark();
      const RexecExchangeResult result = Exchange(c.request);
      QVERIFY(result.closed);
      QCOMPARE(result.reply, kZero);
      const QString last = LinesSince(from).last();
      QVERIFY2(last.startsWith(c.last_line), qPrintable(last));
      QVERIFY2(last.endsWith(" failed") || last.endsWith(" Failed"), qPrintable(last));
    }
  }

  void aProcessThatEndsByItselfIsReapedAtOnce() {
    const QString from = Mark();
    const RexecExchangeResult start = Exchange("Crexec_probe --exit " + Record("b"));
    const std::optional<uint32_t> token = testkit::DecodeRexecReply(start.reply);
    QVERIFY(token && *token != 0);
    const std::optional<rexec_test::ProbeRecord> record = rexec_test::WaitRecord(Record("b"));
    QVERIFY(record);
    // No further request comes: the notifier on the process table reaps it.
    QVERIFY2(WaitReaped(record->pid), "an ended child must not stay a zombie");
    QCOMPARE(app_->server().processes().size(), size_t{0});
    QCOMPARE(LinesSince(from).last(),
             QStringLiteral("PID:%1 ended, exit code 0: rexec_probe --exit %2")
                 .arg(QString::number(*token, 16).toUpper(), QString::fromStdString(Record("b"))));
  }

  void startedProgramsOutliveTheServer() {
    const std::optional<uint32_t> token =
        testkit::DecodeRexecReply(Exchange("Crexec_probe " + Record("d")).reply);
    QVERIFY(token && *token != 0);
    const std::optional<rexec_test::ProbeRecord> record = rexec_test::WaitRecord(Record("d"));
    QVERIFY(record);
    app_->window().Command(IDM_EXIT);
    app_.reset();
    QVERIFY2(rexec_test::Alive(record->pid), "a unit keeps running when its server ends");
    // The server that would have reaped it is gone; it is this process's child, so it is reaped here.
    rexec_test::KillProbe(record->pid);
    int status = 0;
    QCOMPARE(waitpid(record->pid, &status, 0), record->pid);
    QVERIFY(WIFSIGNALED(status));
  }

  void aSilentPeerDoesNotHoldUpTheNext() {
    const QString from = Mark();
    in_addr loopback{};
    platform::ResolveHost("127.0.0.1", &loopback, nullptr);
    int silent = platform::TcpConnect(loopback, port_, 2000, nullptr);
    QVERIFY(silent >= 0);
    QVERIFY(QTest::qWaitFor(
        [&] { return !LinesSince(from).filter(QStringLiteral("Accepted connection from")).isEmpty(); },
        5000));
    // Served beside the silent peer, which is still being waited for.
    const RexecExchangeResult start = Exchange(testkit::RexecStartRequest("rexec_probe " + Record("c")));
    const std::optional<uint32_t> token = testkit::DecodeRexecReply(start.reply);
    QVERIFY(token && *token != 0);
    Probe("c");
    const QString timed_out = QStringLiteral("recv() error %1").arg(ETIMEDOUT);
    QVERIFY(!LinesSince(from).contains(timed_out));
    // Once its own wait has run out the silent peer is closed without a reply.
    char byte = 0;
    QVERIFY(QTest::qWaitFor([&] { return recv(silent, &byte, 1, MSG_DONTWAIT) == 0; }, 10000));
    QVERIFY(LinesSince(from).contains(timed_out));
    QCOMPARE(app_->server().waiting_connections(), size_t{0});
    platform::CloseSocket(silent);
  }

  // A request in two segments is read whole, and one longer than 255 bytes runs nothing.
  void splitRequestsRunWholeAndOversizeOnesNotAtAll() {
    const uint16_t port = port_;
    const std::string request = testkit::RexecStartRequest("rexec_probe " + Record("split"));
    auto split = std::async(std::launch::async, [=] {
      in_addr loopback{};
      platform::ResolveHost("127.0.0.1", &loopback, nullptr);
      int fd = platform::TcpConnect(loopback, port, 2000, nullptr);
      if (fd < 0) return std::vector<uint8_t>{};
      send(fd, request.data(), 8, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      send(fd, request.data() + 8, request.size() - 8, MSG_NOSIGNAL);
      std::vector<uint8_t> reply(4);
      const ssize_t n = recv(fd, reply.data(), reply.size(), MSG_WAITALL);
      platform::CloseSocket(fd);
      reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
      return reply;
    });
    QVERIFY(QTest::qWaitFor(
        [&] { return split.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    const std::optional<uint32_t> token = testkit::DecodeRexecReply(split.get());
    QVERIFY(token && *token != 0);
    QVERIFY(Probe("split") > 0);

    const QString from = Mark();
    const std::string longer = "Crexec_probe " + Record("long") + " " + std::string(300, 'x');
    QCOMPARE(Exchange(longer).reply, kZero);
    QVERIFY(LinesSince(from).filter(QStringLiteral("Refused request of more than 255 bytes")).size() == 1);
    QCOMPARE(app_->server().processes().size(), size_t{1});
  }

  void aPortInUseLeavesTheServerRunningWithoutServing() {
    app_.reset();
    int holder = platform::TcpListen(0, 4, nullptr, nullptr);
    QVERIFY(holder >= 0);
    Make(platform::LocalPort(holder));
    const QString from = Mark();
    QVERIFY(!app_->StartListening());
    QCOMPARE(LinesSince(from).last(), QStringLiteral("bind() - error, nr %1").arg(EADDRINUSE));
    QCOMPARE(app_->server().listen_fd(), -1);
    // Still in the notification area, with a picture that says it does not serve, and its window
    // still answers.
    QVERIFY(app_->window().tray()->present());
    QVERIFY(app_->window().tray()->picture().pixmap(32, 32).toImage() !=
            rexec::runhost95::ResourceIcon(rexec::runhost95::kTrayIcon).pixmap(32, 32).toImage());
    app_->window().Command(IDM_SHOW);
    QVERIFY(QTest::qWaitForWindowExposed(&app_->window()));
    platform::CloseSocket(holder);
  }

  void aPeerFromAnotherHostIsRefusedUnlessAllowed() {
    if (geteuid() != 0) QSKIP("needs root to make network namespaces for a foreign peer");
    testkit::TwoHosts hosts("zw", "192.168.78");
    QVERIFY2(hosts.ok(), "ip netns / veth set-up failed");
    app_.reset();

    Make(port_);
    QVERIFY(ListenInside(hosts.server_path()));
    QString from = Mark();
    RexecExchangeResult refused =
        Exchange("Crexec_probe " + Record("never"), hosts.server_ip(), hosts.peer_path());
    QVERIFY(refused.connected);
    QVERIFY(refused.closed);
    QVERIFY2(refused.reply.empty(), "a refused peer gets no reply");
    const QStringList lines = LinesSince(from);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].startsWith(QStringLiteral("Refused connection from %1:").arg(hosts.peer_ip().c_str())),
             qPrintable(lines[1]));
    QCOMPARE(access(Record("never").c_str(), F_OK), -1);

    app_.reset();
    setenv("ZENTHRA_REXEC_ALLOW", "192.168.78.0/30", 1);
    Make(port_);
    const bool listening = ListenInside(hosts.server_path());
    unsetenv("ZENTHRA_REXEC_ALLOW");
    QVERIFY(listening);
    const RexecExchangeResult start =
        Exchange("Crexec_probe " + Record("allowed"), hosts.server_ip(), hosts.peer_path());
    const std::optional<uint32_t> token = testkit::DecodeRexecReply(start.reply);
    QVERIFY(token && *token != 0);
    const pid_t pid = Probe("allowed");
    QCOMPARE(Exchange(testkit::RexecKillRequest(*token), hosts.server_ip(), hosts.peer_path()).reply,
             (std::vector<uint8_t>{1, 0, 0, 0}));
    QVERIFY(WaitReaped(pid));
  }

  // One address holds at most a few requests open: a newcomer from it ends the oldest, unanswered,
  // while peers of other addresses are left alone.
  void anAddressHoldsOnlyAFewRequestsOpen() {
    const auto connect_from = [&](const char* source) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, source, &from.sin_addr);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      to.sin_port = htons(port_);
      if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        platform::CloseSocket(fd);
      return fd;
    };
    const auto waiting = [&](size_t n) {
      return QTest::qWaitFor([&] { return app_->server().waiting_connections() == n; }, 5000);
    };
    const QString from = Mark();
    const int other = connect_from("127.0.0.3");
    QVERIFY(other >= 0);
    std::vector<int> silent;
    for (size_t i = 0; i < rexec::kMaxConnectionsPerAddress; ++i) {
      silent.push_back(connect_from("127.0.0.2"));
      QVERIFY(silent.back() >= 0);
      QVERIFY(waiting(i + 2));
    }
    const int newcomer = connect_from("127.0.0.2");
    QVERIFY(newcomer >= 0);
    char byte = 0;
    // The first of that address is closed without a reply; the others still wait.
    QVERIFY(QTest::qWaitFor([&] { return recv(silent[0], &byte, 1, MSG_DONTWAIT) == 0; }, 5000));
    QVERIFY(waiting(rexec::kMaxConnectionsPerAddress + 1));
    for (int fd : {silent[1], other, newcomer}) {
      QCOMPARE(recv(fd, &byte, 1, MSG_DONTWAIT), ssize_t{-1});
      QCOMPARE(errno, EAGAIN);
    }
    QVERIFY(
        LinesSince(from)
            .filter(QRegularExpression("^Refused connection from 127\\.0\\.0\\.2:\\d+ \\(request unfinished"))
            .size() == 1);
    // The newcomer is served as any other.
    const std::string request = testkit::RexecStartRequest("rexec_probe " + Record("newcomer"));
    QCOMPARE(send(newcomer, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    QVERIFY(QTest::qWaitFor([&] { return recv(newcomer, &byte, 1, MSG_DONTWAIT) == 1; }, 5000));
    QVERIFY(Probe("newcomer") > 0);
    for (int fd : silent) close(fd);
    close(other);
    close(newcomer);
  }

  // A local peer of another user is refused unless ZENTHRA_REXEC_ALLOW_USERS names that user.
  void anotherUsersLocalPeerIsRefusedUnlessNamed() {
    if (const std::string why = rexec_test::NoOtherUserPeer(); !why.empty()) QSKIP(why.c_str());
    QString from = Mark();
    QCOMPARE(SendAsNobody("rexec_probe " + Record("never")), std::string("no reply"));
    const QStringList lines = LinesSince(from);
    QCOMPARE(lines.filter(QStringLiteral("Accepted connection")).size(), 0);
    QVERIFY2(
        lines.filter(QRegularExpression("^Refused connection from 127\\.0\\.0\\.1:\\d+ \\(local user 65534 "
                                        "not in ZENTHRA_REXEC_ALLOW_USERS\\)$"))
                .size() == 1,
        qPrintable(lines.join('\n')));
    QCOMPARE(access(Record("never").c_str(), F_OK), -1);

    app_.reset();
    setenv("ZENTHRA_REXEC_ALLOW_USERS", "65534", 1);
    Make(port_);
    const bool started = app_->StartListening();
    unsetenv("ZENTHRA_REXEC_ALLOW_USERS");
    QVERIFY(started);
    const std::string reply = SendAsNobody("rexec_probe " + Record("named"));
    QVERIFY2(reply.rfind("reply ", 0) == 0 && reply != "reply 0", reply.c_str());
    QVERIFY(Probe("named") > 0);
  }

 private:
  // rexec_send run as user nobody on another thread while this one serves.
  std::string SendAsNobody(const std::string& command) {
    const uint16_t port = port_;
    auto peer = std::async(std::launch::async, [=] { return rexec_test::SendAsNobody(port, command); });
    (void)QTest::qWaitFor([&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                          20000);
    return peer.get();
  }

  void Make(uint16_t port) {
    port_ = port;
    app_ = std::make_unique<rexec::runhost95::TrayApp>(port, true);
    app_->StartUp();
  }

  // StartListening with this thread inside the namespace at path for the moment the socket is made.
  bool ListenInside(const std::string& path) {
    const std::string own = "/proc/thread-self/ns/net";
    const int back = open(own.c_str(), O_RDONLY | O_CLOEXEC);
    if (back < 0 || !testkit::JoinNamespace(path)) return false;
    const bool started = app_->StartListening();
    const bool returned = setns(back, CLONE_NEWNET) == 0;
    close(back);
    return started && returned;
  }

  // One exchange from another thread (in the namespace at netns, when given) while this thread runs
  // the window's event loop, which serves it.
  RexecExchangeResult Exchange(const std::string& request, const std::string& host = "127.0.0.1",
                               const std::string& netns = "") {
    const uint16_t port = port_;
    auto exchange = std::async(std::launch::async, [=] {
      if (!netns.empty() && !testkit::JoinNamespace(netns)) return RexecExchangeResult{};
      return testkit::RexecExchange(host, port, request, false, 10000);
    });
    (void)QTest::qWaitFor(
        [&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
    return exchange.get();
  }

  // The probe's pid from its record, remembered so it is ended whatever the test does.
  pid_t Probe(const std::string& name) {
    const std::optional<rexec_test::ProbeRecord> record = rexec_test::WaitRecord(Record(name));
    if (!record) return -1;
    probes_.Track(record->pid);
    return record->pid;
  }

  // Gone from the process list altogether, so its parent (this process's window) has reaped it.
  static bool WaitReaped(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    return QTest::qWaitFor([&] { return access(proc.c_str(), F_OK) != 0; }, 5000);
  }

  std::string Record(const std::string& name) const { return dir_.path() + "/" + name; }

  // Logs a line of its own, so LinesSince finds where a step began however full the log is.
  static QString Mark() {
    static int marks = 0;
    const QString mark = QStringLiteral("-- test step %1").arg(++marks);
    TraceLog("%s", qPrintable(mark));
    return mark;
  }
  // The lines logged after the mark.
  static QStringList LinesSince(const QString& mark) {
    const TraceLogStore& log = TraceLogInstance();
    QStringList lines;
    for (int i = log.count() - 1; i >= 0 && QString::fromLatin1(log.line(i)) != mark; --i)
      lines.prepend(QString::fromLatin1(log.line(i)));
    return lines;
  }

  rexec_test::TempDir dir_;
  std::unique_ptr<rexec::runhost95::TrayApp> app_;
  uint16_t port_ = 0;
  rexec_test::Probes probes_;
};

QTEST_MAIN(ServingTest)
#include "serving_test.moc"
