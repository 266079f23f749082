// zncon-tour: takes the README's pictures of the console from the real widgets. It writes a small
// project, starts its queue server and remote-execute server on this host (as zncon --local does),
// works the console as a user would (register, start units, open a screen, type into it, open a
// unit's sheet) and saves what the windows show.
//   zncon-tour OUTPUT_DIR [SERVER_LOG]   (SERVER_LOG: where the servers' output goes)
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QHelpEvent>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/trace_log.h"
#include "zn/core/commands.h"
#include "zn/core/file_commands.h"
#include "zn/local/local_servers.h"
#include "zn/zncon/console_app.h"
#include "zn/zncon/main_window.h"
#include "zn/zncon/menu_table.h"
#include "zn/zncon/timeline_window.h"
#include "zn/zncon/unit_list_dock.h"
#include "zn/zncon/unit_map_view.h"

using namespace common;
using namespace zn::core;
using namespace zn::local;
using namespace zn::zncon;

namespace {

// A port nothing listens on now, from the system.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool Save(QWidget* widget, const std::string& path) {
  const bool ok = widget->grab().save(QString::fromStdString(path));
  std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

bool WaitState(Console& c, int index, int state, int timeout_ms) {
  return QTest::qWaitFor([&] { return c.project.units[index].state == state; }, timeout_ms);
}

// The pi example run on the tour's servers and shown on the timeline: the master's broadcast, the
// workers' sums, the waits for packets and at the barrier, with the tooltip of the master's wait.
bool TimelinePicture(ConsoleApp& console, const std::string& out, const std::string& folder, uint16_t qs,
                     uint16_t rexec) {
  Console& c = console.console();
  MainWindow& w = console.window();
  const std::string path = folder + "/pi.txt";
  {
    const std::string q = std::to_string(qs), r = std::to_string(rexec);
    std::ofstream(path) << "pi 0 0 0 localhost " << q << " guest 00 \"\"\n"
                        << "master 1 220 60 localhost " << r
                        << " guest 00 \"zenthra-pi master 1500000000 2 3 4\"\n"
                        << "worker1 2 80 220 localhost " << r << " guest 00 \"zenthra-pi worker\"\n"
                        << "worker2 3 220 220 localhost " << r << " guest 00 \"zenthra-pi worker\"\n"
                        << "worker3 4 360 220 localhost " << r << " guest 00 \"zenthra-pi worker\"\n";
  }
  ProjectOpenPath(c, path);
  w.Command(IDM_PROJECT_REGISTER);
  w.Command(IDM_PROJECT_START_ALL);
  bool done = true;
  for (int i = 0; i < c.project.count; ++i) done = WaitState(c, i, UNIT_COMPLETED, 60000) && done;
  if (!done) std::fprintf(stderr, "zncon-tour: the pi units did not all complete\n");
  QTest::qWait(200);
  // The run ends with the link: the record's present stays at its end.
  w.Command(IDM_PROJECT_UNREGISTER);
  (void)QTest::qWaitFor([&] { return !c.queue.connected(); }, 5000);
  w.Command(IDM_VIEW_TIMELINE);
  QMdiSubWindow* window = w.timelineWindow();
  auto* view = window != nullptr ? qobject_cast<TimelineView*>(window->widget()) : nullptr;
  if (view == nullptr) return false;
  TimelineWindowPlace(window, false);
  window->move(0, 0);
  QTest::qWait(100);
  view->setFocus();
  QTest::keyClick(view, Qt::Key_0);  // the whole run
  view->Tick();
  QTest::qWait(200);
  // The tooltip of the master's longest wait for a packet.
  const TimelineUnit* master = c.timeline.Unit(0);
  int longest = -1;
  for (size_t i = 0; master != nullptr && i < master->intervals.size(); ++i) {
    const TimelineInterval& iv = master->intervals[i];
    if (iv.state == UNIT_RECV_BLOCK &&
        (longest < 0 || iv.EndOr(c.timeline.Now()) - iv.begin_us >
                            master->intervals[static_cast<size_t>(longest)].EndOr(c.timeline.Now()) -
                                master->intervals[static_cast<size_t>(longest)].begin_us))
      longest = static_cast<int>(i);
  }
  QPixmap shot = window->grab();
  if (longest >= 0) {
    const QPoint at = view->BarRect(0, longest).center();
    QHelpEvent over(QEvent::ToolTip, at, view->mapToGlobal(at));
    QCoreApplication::sendEvent(view, &over);
    QTest::qWait(300);
    shot = window->grab();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("QTipLabel") && top->isVisible()) {
        QPainter painter(&shot);
        painter.drawPixmap(window->mapFromGlobal(top->mapToGlobal(QPoint(0, 0))), top->grab());
      }
    }
    QToolTip::hideText();
  }
  const std::string picture = out + "/console-timeline.png";
  const bool saved = shot.save(QString::fromStdString(picture));
  std::printf("%s %s\n", saved ? "wrote" : "could not write", picture.c_str());
  w.Command(IDM_VIEW_TIMELINE);
  c.project.dirty = 0;
  return saved && done;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: zncon-tour OUTPUT_DIR [SERVER_LOG]\n");
    return 2;
  }
  const std::string out = argv[1];
  std::filesystem::create_directories(out);

  const uint16_t qs = FreePort();
  uint16_t rexec = FreePort();
  while (rexec == qs) rexec = FreePort();
  char dir_pattern[] = "/tmp/zncon-tour-XXXXXX";
  if (mkdtemp(dir_pattern) == nullptr) return 1;
  const std::string project_path = std::string(dir_pattern) + "/tour.txt";
  {
    const std::string q = std::to_string(qs), r = std::to_string(rexec);
    std::ofstream(project_path) << "tour 0 0 0 localhost " << q << " guest 00 \"\"\n"
                                << "ping 1 90 70 localhost " << r
                                << " guest 00 \"zenthra-pingpong ping 2 2000\"\n"
                                << "pong 2 230 70 localhost " << r << " guest 00 \"zenthra-pingpong pong\"\n"
                                << "hello 3 370 70 localhost " << r << " guest 00 \"zenthra-hello 3\"\n"
                                << "echo 4 90 200 localhost " << r << " guest 00 \"zenthra-echo 1\"\n"
                                << "typo 5 230 200 localhost " << r
                                << " guest 00 \"zenthra-no-such-program\"\n"
                                << "spare 6 370 200 localhost " << r << " guest 00 \"zenthra-hello\"\n";
  }

  ConsoleApp console;
  console.window().resize(1000, 560);
  console.Start(project_path);
  LocalServers servers;
  std::string error;
  std::FILE* server_log = argc == 3 ? std::fopen(argv[2], "w") : nullptr;
  if (!servers.Start(console.console().project, server_log, &error)) {
    std::fprintf(stderr, "zncon-tour: %s\n", error.c_str());
    return 1;
  }
  Console& c = console.console();
  // The run's own servers stand in for the file's ports, as with zncon --local.
  c.ports = servers.Ports();
  MainWindow& w = console.window();
  if (!QTest::qWaitForWindowExposed(&w)) std::fprintf(stderr, "zncon-tour: the window did not show\n");

  w.Command(IDM_PROJECT_REGISTER);
  for (int i = 0; i < 5; ++i) {  // everything but the spare
    while (c.selected_unit != i) w.Command(IDM_EDIT_NEXT);
    w.Command(IDM_U_REXEC);
  }
  bool ready = true;
  for (int i = 0; i < 3; ++i) ready = WaitState(c, i, UNIT_COMPLETED, 30000) && ready;
  ready = WaitState(c, 3, UNIT_SCANF, 20000) && ready;
  if (!ready) {
    std::fprintf(stderr, "zncon-tour: the units did not reach their states; the console's trace:\n");
    const TraceLogStore& trace = TraceLogInstance();
    for (int i = 0; i < trace.count(); ++i) std::fprintf(stderr, "  %s\n", trace.line(i));
  }

  // The map with units in several states and the trace window shown.
  while (c.selected_unit != 0) w.Command(IDM_EDIT_NEXT);
  w.Command(IDM_VIEW_TRACE);
  QTest::qWait(300);
  bool ok = Save(&w, out + "/console-map.png");

  // The same with the unit list below the map, the status bar and a unit's tooltip. A tooltip is a
  // window of its own: it is painted into the grab where it shows.
  w.unitList()->show();
  w.resize(1000, 700);
  w.unitList()->Refresh();
  w.RefreshStatus();
  QTest::qWait(300);
  {
    const UnitDefinition& echo = c.project.units[3];
    QWidget* viewport = w.map()->viewport();
    QHelpEvent over(QEvent::ToolTip, QPoint(echo.pos_x, echo.pos_y),
                    viewport->mapToGlobal(QPoint(echo.pos_x, echo.pos_y)));
    QCoreApplication::sendEvent(viewport, &over);
    QTest::qWait(300);
    QPixmap shot = w.grab();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->inherits("QTipLabel") && top->isVisible()) {
        QPainter painter(&shot);
        painter.drawPixmap(w.mapFromGlobal(top->mapToGlobal(QPoint(0, 0))), top->grab());
      }
    }
    const std::string path = out + "/console-overview.png";
    const bool saved = shot.save(QString::fromStdString(path));
    std::printf("%s %s\n", saved ? "wrote" : "could not write", path.c_str());
    ok = saved && ok;
    QToolTip::hideText();
  }
  // On a small screen: 800 x 600, everything on the window.
  w.resize(800, 600);
  QTest::qWait(300);
  ok = Save(&w, out + "/console-800x600.png") && ok;
  w.unitList()->hide();
  w.resize(1000, 560);
  QTest::qWait(100);

  // The echo unit's screen, with a few typed characters echoed by the unit.
  w.Command(IDM_VIEW_TRACE);
  while (c.selected_unit != 3) w.Command(IDM_EDIT_NEXT);
  w.Command(IDM_U_VIEW);
  if (QMdiSubWindow* screen = console.view().ScreenWindow(c.screens[3].window)) {
    screen->move(410, 40);  // beside the units, so both show
    screen->widget()->setFocus();
    QTest::keyClicks(screen->widget(), "hello");
    (void)QTest::qWaitFor(
        [&] { return std::string(c.screens[3].buffer->cells, 2000).find("hello") != std::string::npos; },
        5000);
    QTest::qWait(300);
    ok = Save(&w, out + "/console-screen.png") && ok;
    screen->close();
  }

  // The master's sheet, grabbed while it is open.
  while (c.selected_unit != 0) w.Command(IDM_EDIT_NEXT);
  QTimer::singleShot(500, [&] {
    if (auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ok = Save(sheet, out + "/console-unit-sheet.png") && ok;
      sheet->reject();
    }
  });
  w.Command(IDM_U_PROPER);

  w.Command(IDM_PROJECT_UNREGISTER);
  // The unregistration ends with the server's last report; Exit would otherwise ask about the units.
  (void)QTest::qWaitFor([&] { return !c.queue.connected(); }, 5000);
  c.project.dirty = 0;

  ok = TimelinePicture(console, out, dir_pattern, qs, rexec) && ok;
  w.Command(IDM_EXIT);
  servers.StopAll();
  std::filesystem::remove_all(dir_pattern);
  return ok && ready ? 0 : 1;
}
