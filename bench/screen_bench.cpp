// How fast a unit prints while the console shows its screen, against the same with the screen closed:
// the real console (its window offscreen, its event loop) registered on a real ztrqs, and a unit on
// a raw connection printing lines as fast as the server acknowledges them.
//   zenthra-bench-screen [--lines N] [--rounds R]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/own_program.h"
#include "testkit/free_port.h"
#include "zn/core/commands.h"
#include "zn/core/zncore_testing.h"
#include "zn/zncon/console_app.h"

using namespace zn::core;
using namespace zn::zncon;

namespace {

// Lines per second of one run of `lines` lines; 0 when the unit could not register or print.
double PrintRun(ConsoleApp& app, uint16_t port, const std::string& project, int lines) {
  std::atomic<bool> done{false};
  double rate = 0;
  std::thread unit([&] {
    UnitPeer peer(port, project, "U1");
    if (peer.registered()) {
      const auto start = std::chrono::steady_clock::now();
      int printed = 0;
      for (; printed < lines; ++printed) {
        char text[64];
        std::snprintf(text, sizeof text, "line %d of a unit that prints a lot\n", printed);
        if (!peer.Print(text)) break;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (printed == lines && seconds > 0) rate = lines / seconds;
    }
    done = true;
  });
  // The console's own event loop, as a user has it, until the unit is through.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done && std::chrono::steady_clock::now() < deadline)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  unit.join();
  (void)app;
  return rate;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int lines = 20000;
  int rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--lines") == 0) lines = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // ztrqs is the one built beside this program.
  if (std::getenv("ZENTHRA_BIN_DIR") == nullptr) {
    std::string self = platform::OwnDirectory();
    self.pop_back();
    setenv("ZENTHRA_BIN_DIR", self.c_str(), 1);
  }
  QApplication qt(argc, argv);

  const uint16_t port = testkit::FreePort();
  auto server = testkit::StartQueueServer(port);
  if (!server || !server->ready()) {
    std::fprintf(stderr, "zenthra-bench-screen: ztrqs did not start\n");
    return 1;
  }
  char dir_pattern[] = "/tmp/zenthra-bench-screen-XXXXXX";
  if (mkdtemp(dir_pattern) == nullptr) return 1;
  const std::string path = std::string(dir_pattern) + "/bench.txt";
  std::ofstream(path) << "BENCH 0 0 0 127.0.0.1 " << port << " guest 00 \"\"\r\n"
                      << "U1 1 100 100 localhost 2002 guest 00 \"\"\r\n";

  ConsoleApp app;
  app.Start(path);
  Console& c = app.console();
  DispatchCommand(c, IDM_PROJECT_REGISTER);
  if (!c.queue.connected()) {
    std::fprintf(stderr, "zenthra-bench-screen: the console did not register\n");
    return 1;
  }
  c.selected_unit = 0;

  std::vector<double> closed;
  std::vector<double> open;
  for (int r = 0; r < rounds; ++r) {
    if (c.screens[0].window != 0) app.view().CloseScreenWindow(c.screens[0].window), c.screens[0].window = 0;
    closed.push_back(PrintRun(app, port, "BENCH", lines));
    DispatchCommand(c, IDM_U_VIEW);
    open.push_back(PrintRun(app, port, "BENCH", lines));
  }
  const double closed_rate = Median(closed);
  const double open_rate = Median(open);
  std::printf("screen, %d lines, median of %d rounds\n", lines, rounds);
  std::printf("  screen closed: %10.0f lines/s\n", closed_rate);
  std::printf("  screen open:   %10.0f lines/s\n", open_rate);
  std::printf("  closed / open: %10.2fx\n", open_rate > 0 ? closed_rate / open_rate : 0.0);
  std::remove(path.c_str());
  rmdir(dir_pattern);
  return closed_rate > 0 && open_rate > 0 ? 0 : 1;
}
