// The runner behind RunProject and EndProject: one object for one run, its parts in three files
// (registration.cpp: the file and the queue server's registry; server_output.cpp: what the local
// remote-execute servers print; run.cpp: starting the units and the loop until they are done).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "zn/core/console.h"
#include "zn/core/project.h"
#include "zn/local/local_servers.h"
#include "zn/znrun/headless_ui.h"
#include "zn/znrun/options.h"
#include "zn/znrun/run_checks.h"

namespace zn::znrun {

using Clock = std::chrono::steady_clock;

enum class Outcome { kRunning, kCompleted, kFailed };

// What this run knows of a unit beyond its record, by name (a refresh may reorder the records).
struct UnitRun {
  uint32_t token = 0;  // the token of the start this run made, 0 if it made none
  std::string start_failure;
  bool launched = false;         // started by srun or ssh, which report its end
  std::string ended;             // how its program ended, as a local remote-execute server or a launcher
                                 // reported it
  int end_status = -1;           // that end as a shell reads it (exit code, 128 + signal); -1 not known
  bool ended_by_run = false;     // this run killed it
  Clock::time_point lost_at{};   // when it was first seen without its connection, while running
  Clock::time_point ended_at{};  // when its end was reported
};

class Runner {
 public:
  Runner(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err);
  ~Runner();

  int Run();
  // --end: the project's units it can reach are told BYE (killed when they stay), the project is
  // unregistered.
  int End();

 private:
  // registration.cpp
  bool Load();
  bool Register();
  bool RegisterAfresh();
  void UnregisterAndWait();
  void Leave();
  void TellHubFailure(const std::string& where);
  std::string HubWhere() const;

  // server_output.cpp
  void ReadServer(local::LocalServers::Server& server);
  void OnServerLine(const local::LocalServers::Server& server, const std::string& line);
  std::string UnitOfToken(uint32_t token, uint16_t port) const;
  void ReadLaunches();
  void MarkEnd(const std::string& unit, const RexecLine& r);
  bool HubReachable();

  // run.cpp
  bool StartUnits();
  void Loop();
  void Pump(int wait_ms);
  void ReadStdin();
  void DeliverKeys();
  Outcome Check();
  void Finish(int code);
  std::string NotCompleted() const;
  std::string Summary() const;
  std::string SharesSummary() const;
  std::string Name(int i) const;
  int SetupFailed(const std::string& message);
  void Say(const std::string& line);

  const RunOptions& options_;
  int stdin_fd_;
  std::FILE* out_;
  std::FILE* err_;
  HeadlessUi ui_;
  core::Console console_;
  core::Project file_;  // the project as the file has it
  int file_lock_fd_ = -1;
  local::LocalServers servers_;
  std::deque<char> keys_;
  bool stdin_open_ = false;
  char last_key_ = '\n';
  std::string reason_;
  std::string failed_unit_;  // the unit whose end failed the run, if one did
  int code_ = 0;
  bool attached_ = false;
  bool was_registered_ = false;  // the project was registered before this run registered it
  bool told_ = false;            // a setup failure has been said in its own words
  std::map<std::string, UnitRun> runs_;
  std::map<int, std::string> partial_output_;  // per server output fd
  std::vector<std::string> final_states_;
  Clock::time_point began_ = Clock::now();
};

// The stop signal asked for (0: none), set from a signal handler.
extern volatile std::sig_atomic_t g_stop;

}  // namespace zn::znrun
