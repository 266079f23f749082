// The console with its windows against the real programs: a queue server and a remote-execute server on
// free ports, example units started through the menus, their states on the map, a unit's screen and
// what is typed into it, and the close that leaves no unit behind.
#include <dirent.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/fixed_text.h"
#include "common/gui/screen_window.h"
#include "common/trace_log.h"
#include "testkit/example_project.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"
#include "zn/core/commands.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/resources.h"
#include "zn/zncon/unit_map_view.h"

using namespace common::gui;
using namespace common;
using namespace zn::core;
using namespace zn::zncon;

namespace {

using testkit::Accepts;

}  // namespace

class ZnconE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void piRunsToCompletionFromTheMenus();
  void typedCharactersReachTheUnitThroughItsScreen();
  void theProgramWithLocalServersEndsThemOnSigterm();

 private:
  std::string CopyExample(const std::string& name);
  bool WaitAllInState(int state, int timeout_ms);
  // Selects the unit with Tab until it is `index` (bounded), as a user would.
  void TabTo(int index);
  // The main window active and the keyboard on the map, as after the user clicked it (a real X server
  // without a window manager activates nothing by itself).
  void ActivateMap() { QVERIFY(app_.Activate()); }
  void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(app_->window().map(), key, modifiers);
  }
  QString ScreenText(int index) const;
  // The unit programs of this test: every process but the queue server that names its port.
  std::vector<pid_t> UnitProcesses() const {
    std::vector<pid_t> units;
    for (pid_t pid : testkit::ProcessesWithArgument(std::to_string(qs_port_)))
      if (pid != qs_->pid()) units.push_back(pid);
    return units;
  }

  std::unique_ptr<testkit::TempDir> temp_;
  std::string dir_;
  uint16_t qs_port_ = 0;
  uint16_t rexec_port_ = 0;
  std::unique_ptr<testkit::ServerProcess> qs_;
  std::unique_ptr<testkit::ServerProcess> rexec_;
  ConsoleAppFixture app_;
};

void ZnconE2eTest::init() {
  temp_ = std::make_unique<testkit::TempDir>("zncon");
  dir_ = temp_->path();
  qs_port_ = testkit::FreePort();
  do rexec_port_ = testkit::FreePort();
  while (rexec_port_ == qs_port_);
  qs_ = testkit::StartQueueServer(qs_port_, dir_ + "/ztrqs.log");
  rexec_ = testkit::StartRexecServer(rexec_port_, dir_ + "/rexec.log");
  QVERIFY2(Accepts(qs_port_), "ztrqs did not start");
  QVERIFY2(Accepts(rexec_port_), "RUNHOSTSV did not start");
}

void ZnconE2eTest::cleanup() {
  app_.reset();
  if (QTest::currentTestFailed()) {
    const TraceLogStore& trace = TraceLogInstance();
    for (int i = 0; i < trace.count(); ++i) qWarning("trace: %s", trace.line(i));
    for (const char* log : {"/ztrqs.log", "/rexec.log"}) {
      std::ifstream in(dir_ + log);
      std::stringstream ss;
      ss << in.rdbuf();
      qWarning("---- %s ----\n%s", log, ss.str().c_str());
    }
  }
  rexec_.reset();
  qs_.reset();
  temp_.reset();
}

std::string ZnconE2eTest::CopyExample(const std::string& name) {
  return temp_->Write(name + ".txt",
                      testkit::ExampleProject(ZENTHRA_EXAMPLES_DIR, name, qs_port_, rexec_port_));
}

bool ZnconE2eTest::WaitAllInState(int state, int timeout_ms) {
  const Project& p = app_->console().project;
  return QTest::qWaitFor(
      [&] {
        for (int i = 0; i < p.count; ++i)
          if (p.units[i].state != state) return false;
        return p.count > 0;
      },
      timeout_ms);
}

void ZnconE2eTest::TabTo(int index) {
  QVERIFY(app_->window().map()->hasFocus());
  for (int i = 0; i < 31 && app_->console().selected_unit != index; ++i) Key(Qt::Key_Tab);
}

QString ZnconE2eTest::ScreenText(int index) const {
  const ScreenBuffer* b = app_->console().screens[index].buffer.get();
  return b == nullptr ? QString() : QString::fromLatin1(b->cells, sizeof b->cells);
}

void ZnconE2eTest::piRunsToCompletionFromTheMenus() {
  QVERIFY(app_.Start(CopyExample("pi")));
  ActivateMap();
  Console& c = app_->console();
  QCOMPARE(c.project.count, 4);
  QCOMPARE(app_->window().windowTitle(), QString("Zenthra Console - pi.txt"));

  Key(Qt::Key_F7);
  QVERIFY2(c.queue.connected(), "F7 did not register the project");
  QVERIFY(WaitAllInState(UNIT_GHOST, 5000));

  QAction* rexec = app_->window().menuAction(IDM_U_REXEC);
  for (int i = 0; i < c.project.count; ++i) {
    TabTo(i);
    QCOMPARE(c.selected_unit, i);
    QVERIFY(c.project.units[i].highlighted);
    rexec->trigger();
    QVERIFY2(c.project.units[i].process_handle != 0, FieldText(c.project.units[i].name).c_str());
  }
  QVERIFY2(WaitAllInState(UNIT_COMPLETED, 90000), "not every unit completed");

  // The map shows every unit with the COMPLETED icon at (x - 16, y - 16).
  QCoreApplication::processEvents();
  const QImage map = app_->window().map()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QImage expected(32, 32, QImage::Format_RGB32);
  expected.fill(app_->window().map()->palette().color(QPalette::Window));
  {
    QPainter painter(&expected);
    painter.drawPixmap(0, 0, StateIconPixmap(UNIT_COMPLETED));
  }
  const qreal dpr = map.devicePixelRatio();
  for (int i = 0; i < c.project.count; ++i) {
    const UnitDefinition& u = c.project.units[i];
    const QImage icon = map.copy(QRect(QPoint(u.pos_x - 16, u.pos_y - 16) * dpr, QSize(32, 32) * dpr))
                            .scaled(32, 32)
                            .convertToFormat(QImage::Format_RGB32);
    QVERIFY2(icon == expected, FieldText(u.name).c_str());
  }

  // The master's screen shows its result.
  TabTo(0);
  app_->window().menuAction(IDM_U_VIEW)->trigger();
  QMdiSubWindow* screen = app_->view().ScreenWindow(c.screens[0].window);
  QVERIFY(screen != nullptr);
  QCOMPARE(screen->windowTitle(), QString("master"));
  QVERIFY2(ScreenText(0).contains("pi = 3.14"), qPrintable(ScreenText(0)));

  // Bye to every unit ends its program; F10 then leaves nothing behind. The keys are the map's again.
  ActivateMap();
  QVERIFY(!UnitProcesses().empty());
  for (int i = 0; i < c.project.count; ++i) {
    TabTo(i);
    app_->window().menuAction(IDM_U_BYE)->trigger();
  }
  QVERIFY2(QTest::qWaitFor([&] { return UnitProcesses().empty(); }, 10000),
           "unit programs still running after Bye");
  // Once the console has heard of every end, F10 has no running unit to ask about.
  QVERIFY(WaitAllInState(UNIT_GHOST, 5000));
  QSignalSpy ended(&app_->window(), &MainWindow::ended);
  Key(Qt::Key_F10);
  QVERIFY(ended.wait(5000) || ended.count() == 1);
  QVERIFY(!c.queue.connected());
}

void ZnconE2eTest::typedCharactersReachTheUnitThroughItsScreen() {
  QVERIFY(app_.Start(CopyExample("echo")));
  ActivateMap();
  Console& c = app_->console();
  Key(Qt::Key_F7);
  QVERIFY(WaitAllInState(UNIT_GHOST, 5000));
  TabTo(0);
  app_->window().menuAction(IDM_U_REXEC)->trigger();
  QVERIFY2(WaitAllInState(UNIT_SCANF, 20000), "echo never waited for input");

  app_->window().menuAction(IDM_U_VIEW)->trigger();
  QMdiSubWindow* screen = app_->view().ScreenWindow(c.screens[0].window);
  QVERIFY(screen != nullptr);
  auto* view = dynamic_cast<ScreenView*>(screen->widget());
  QVERIFY(view != nullptr);
  QCOMPARE(view->size(), QSize(80 * view->cellWidth(), 25 * view->lineHeight()));
  QVERIFY(ScreenText(0).contains("type a line"));

  // The second open is refused and the first window stays.
  {
    QString told;
    ModalDriver driver;
    driver.Then(Box(), [&told](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      told = box->text();
      box->done(QMessageBox::Ok);
    });
    driver.Start();
    app_->window().menuAction(IDM_U_VIEW)->trigger();
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QCOMPARE(told, QString("Can not CReate Unit Window"));
  }
  QCOMPARE(app_->view().ScreenWindow(c.screens[0].window), screen);

  // Typed into the focused screen, the keys go to the unit, and what shows is the unit's own echo.
  app_->window().activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&app_->window()));
  view->setFocus();
  QVERIFY(QTest::qWaitFor([&] { return view->hasFocus(); }, 2000));
  const int selected = c.selected_unit;
  QTest::keyClicks(view, "hi");
  QTest::keyClick(view, Qt::Key_Return);
  QCOMPARE(c.selected_unit, selected);
  QVERIFY2(QTest::qWaitFor([&] { return ScreenText(0).contains("you typed 'hi'"); }, 10000),
           qPrintable(ScreenText(0)));
  QVERIFY(WaitAllInState(UNIT_COMPLETED, 10000));

  ActivateMap();  // the keys were the screen's until now
  TabTo(0);
  app_->window().menuAction(IDM_U_BYE)->trigger();
  QVERIFY(WaitAllInState(UNIT_GHOST, 5000));
  QSignalSpy ended(&app_->window(), &MainWindow::ended);
  Key(Qt::Key_F10);
  QVERIFY(ended.wait(5000) || ended.count() == 1);
}

void ZnconE2eTest::theProgramWithLocalServersEndsThemOnSigterm() {
  // The real zncon: it starts servers of its own for the project and ends them when it is told to end.
  const uint16_t qs = testkit::FreePort();
  uint16_t rexec = testkit::FreePort();
  while (rexec == qs || rexec == qs_port_ || rexec == rexec_port_) rexec = testkit::FreePort();
  const std::string path = dir_ + "/local.txt";
  std::ofstream(path) << "local 0 0 0 localhost " << qs << " guest 00 \"\"\n"
                      << "hello 1 100 100 localhost " << rexec << " guest 00 \"zenthra-hello\"\n";
  testkit::Process::Options options;
  options.env = {"QT_QPA_PLATFORM=offscreen"};
  testkit::Process zncon(testkit::BinPath("zncon"), {"--local", path}, options);
  // Its servers are its own, on ports chosen for the run ("ztrqs --port P", "RUNHOSTSV -go P").
  std::vector<uint16_t> own;
  const auto find_own = [&] {
    own.clear();
    for (const char* flag : {"--port", "-go"})
      for (pid_t pid : testkit::ProcessesWithArgument(flag)) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_text, comm, state;
        pid_t parent = 0;
        stat >> pid_text >> comm >> state >> parent;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        if (parent == zncon.pid() && args.size() >= 3)
          own.push_back(static_cast<uint16_t>(std::stoi(args[2])));
      }
    return own.size() == 2 && Accepts(own[0]) && Accepts(own[1]);
  };
  QVERIFY2(QTest::qWaitFor(find_own, 10000), "the servers did not start");
  QVERIFY2(!Accepts(qs) && !Accepts(rexec), "a server was started on the file's ports");
  QVERIFY(zncon.Running());
  QVERIFY(zncon.Signal(SIGTERM));
  const std::optional<int> code = zncon.Wait(10000);
  QVERIFY2(code.has_value(), "zncon did not end on SIGTERM");
  QCOMPARE(*code, 0);
  QVERIFY2(!Accepts(own[0]) && !Accepts(own[1]), "a server outlived the console");
}

QTEST_MAIN(ZnconE2eTest)
#include "zncon_e2e_test.moc"
