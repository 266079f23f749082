// What the console's tests against real servers share: a queue server and a remote-execute server on
// free ports in a scratch folder, a project file that names them, and a hand that answers the
// console's message boxes. Every server is ended by its pid when the fixture goes.
#pragma once

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/trace_log.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/server_process.h"

struct ConsoleServers {
  std::string dir;
  uint16_t qs_port = 0;
  uint16_t rexec_port = 0;
  std::unique_ptr<testkit::ServerProcess> qs;
  std::unique_ptr<testkit::ServerProcess> rexec;

  // False when a server did not start.
  bool Start() {
    char pattern[] = "/tmp/zenthra-zncon-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    qs_port = testkit::FreePort();
    do rexec_port = testkit::FreePort();
    while (rexec_port == qs_port);
    qs = testkit::StartQueueServer(qs_port, dir + "/ztrqs.log");
    // The remote-execute server finds the example programs on its PATH.
    const std::string bin = testkit::BinPath("");
    const char* path = std::getenv("PATH");
    setenv("PATH", (bin.substr(0, bin.size() - 1) + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(),
           1);
    rexec = std::make_unique<testkit::ServerProcess>(
        testkit::BinPath("RUNHOSTSV"), std::vector<std::string>{"-go", std::to_string(rexec_port)},
        rexec_port, dir + "/rexec.log");
    return testkit::Accepts(qs_port) && testkit::Accepts(rexec_port);
  }

  // A project file in the folder: its name, then units {name, ID, command line} on this fixture's
  // servers. Returns its path.
  std::string WriteProject(const std::string& name,
                           const std::vector<std::tuple<std::string, int, std::string>>& units) const {
    const std::string path = dir + "/" + name + ".txt";
    std::ofstream out(path);
    out << name << " 0 0 0 localhost " << qs_port << " guest 00 \"\"\n";
    int x = 100;
    for (const auto& [unit, id, command] : units) {
      out << unit << " " << id << " " << x << " 100 localhost " << rexec_port << " guest 00 \"" << command
          << "\"\n";
      x += 80;
    }
    return path;
  }

  std::string Log(const char* file) const {
    std::ifstream in(dir + file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // For a failed test: the console's trace and both servers' output.
  void PrintLogs() const {
    const common::TraceLogStore& trace = common::TraceLogInstance();
    for (int i = 0; i < trace.count(); ++i) qWarning("trace: %s", trace.line(i));
    for (const char* log : {"/ztrqs.log", "/rexec.log"}) qWarning("---- %s ----\n%s", log, Log(log).c_str());
  }

  // Both servers ended by their pids, the folder removed.
  void Stop() {
    rexec.reset();
    qs.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
    dir.clear();
  }
  ~ConsoleServers() { Stop(); }
};

// Answers every message box that opens while it lives: with answer(text) when given, else with its
// default button; keeps the texts in the order shown.
class BoxAnswerer {
 public:
  using Answer = std::function<QMessageBox::StandardButton(const QString& text)>;
  explicit BoxAnswerer(Answer answer = nullptr) : answer_(std::move(answer)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      texts_ << box->text();
      QAbstractButton* button = nullptr;
      if (answer_) button = box->button(answer_(box->text()));
      if (button == nullptr) button = box->defaultButton();
      if (button != nullptr)
        button->click();
      else
        box->done(QMessageBox::Ok);
    });
    timer_.start();
  }
  const QStringList& texts() const { return texts_; }

 private:
  Answer answer_;
  QTimer timer_;
  QStringList texts_;
};
