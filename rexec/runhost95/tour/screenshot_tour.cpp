// runhost95-tour: takes the README's picture of runhost95 from the real window. It starts the window
// on a free port as the program does, serves a few real requests (a start and a kill of a program, a
// kill of a token it never issued, a start that fails), then shows the window with its servings table
// and its trace window and saves what it shows.
//   runhost95-tour OUTPUT_DIR
#include <QApplication>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "rexec/runhost95/command_ids.h"
#include "rexec/runhost95/tray_app.h"
#include "testkit/free_port.h"
#include "testkit/rexec_client.h"

using namespace rexec::runhost95;

namespace {

// One exchange from another thread while this one runs the window's event loop, which serves it.
std::optional<uint32_t> Exchange(uint16_t port, const std::string& request) {
  auto exchange = std::async(std::launch::async, [=] {
    return testkit::DecodeRexecReply(testkit::RexecExchange("127.0.0.1", port, request, false, 10000).reply);
  });
  (void)QTest::qWaitFor(
      [&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000);
  return exchange.get();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc != 2) {
    std::fprintf(stderr, "usage: runhost95-tour OUTPUT_DIR\n");
    return 2;
  }
  const std::string out = argv[1];
  std::filesystem::create_directories(out);

  const uint16_t port = testkit::FreePort();
  rexec::runhost95::TrayApp server(port, true);
  rexec::runhost95::MainWindow& window = server.window();
  // Wide enough for the servings table beside the trace window, which is placed as the window starts.
  window.resize(1100, 420);
  server.StartUp();
  if (!server.StartListening()) {
    std::fprintf(stderr, "runhost95-tour: could not listen on %u\n", port);
    return 1;
  }
  const std::optional<uint32_t> token = Exchange(port, testkit::RexecStartRequest("sleep 60"));
  const std::optional<uint32_t> killed = Exchange(port, testkit::RexecKillRequest(token.value_or(0)));
  Exchange(port, testkit::RexecKillRequest(0x00c0ffee));
  Exchange(port, testkit::RexecStartRequest("no-such-program --verbose"));
  const bool served = token.value_or(0) != 0 && killed == 1u;
  if (!served) std::fprintf(stderr, "runhost95-tour: the start and kill were not served as expected\n");

  window.Command(IDM_SHOW);
  window.Command(IDM_MESSAGES);
  if (!QTest::qWaitForWindowExposed(&window))
    std::fprintf(stderr, "runhost95-tour: the window did not show\n");
  QTest::qWait(300);
  const std::string path = out + "/runhost95.png";
  const bool saved = window.grab().save(QString::fromStdString(path));
  std::printf("%s %s\n", saved ? "wrote" : "could not write", path.c_str());
  window.Command(IDM_EXIT);
  return saved && served ? 0 : 1;
}
