// What the tests of both remote-execute servers share: a temporary folder, rexec_probe's records,
// the probes held by pidfd so each is ended by its id, a peer run as another user, and the
// environment the servers' started programs see.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pidfd.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"

namespace rexec_test {

using TempDir = testkit::TempDir;

// What rexec_probe wrote: "pid", "sid", "cwd", "stdin" and every argument in args.
struct ProbeRecord {
  pid_t pid = -1;
  pid_t sid = -1;
  std::string cwd;
  std::string stdin_path;
  std::vector<std::string> args;
};

// Waits up to timeout_ms for the record to appear (the probe writes it whole, by rename).
inline std::optional<ProbeRecord> WaitRecord(const std::string& path, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (access(path.c_str(), F_OK) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::ifstream in(path);
  ProbeRecord r;
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    std::string key = line.substr(0, space);
    std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "pid") r.pid = std::stoi(value);
    if (key == "sid") r.sid = std::stoi(value);
    if (key == "cwd") r.cwd = value;
    if (key == "stdin") r.stdin_path = value;
    if (key == "argv") r.args.push_back(value);
  }
  return r;
}

// A process that exists and is no zombie.
inline bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close_paren = text.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] != 'Z';
}

// Gone and reaped: no zombie is left either (the server reaps its children as they exit).
inline bool WaitGone(pid_t pid, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string proc = "/proc/" + std::to_string(pid);
  while (access(proc.c_str(), F_OK) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The command line of a process, read with plain system calls: the process may be gone (and
// reaped) between the open and the read, which must simply give an empty text.
inline std::string CommandLineOf(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// A probe held by a pidfd, taken while its pid is known to name the probe (its record is fresh and
// its command line says so), so the kill at the end can only ever reach that probe.
class ProbeHandle {
 public:
  explicit ProbeHandle(pid_t pid) : pid_(pid) {
    pidfd_ = platform::PidfdOpen(pid);
    if (pidfd_ >= 0 && CommandLineOf(pid).find("rexec_probe") == std::string::npos) {
      close(pidfd_);
      pidfd_ = -1;
    }
  }
  ~ProbeHandle() {
    if (pidfd_ >= 0) close(pidfd_);
  }
  ProbeHandle(const ProbeHandle&) = delete;
  ProbeHandle& operator=(const ProbeHandle&) = delete;
  pid_t pid() const { return pid_; }
  // SIGKILL through the pidfd; nothing when the probe is gone already.
  void Kill() const {
    if (pidfd_ >= 0) platform::PidfdSignal(pidfd_, SIGKILL);
  }

 private:
  pid_t pid_;
  int pidfd_ = -1;
};

// Kills a probe by pid, after making sure the pid still names a probe.
inline void KillProbe(pid_t pid) {
  ProbeHandle(pid).Kill();
}

// The probes a test started, each ended at the end whatever the test did.
class Probes {
 public:
  void Track(pid_t pid) {
    if (!handles_.contains(pid)) handles_.emplace(pid, std::make_unique<ProbeHandle>(pid));
  }
  // Kills every probe and waits (at most timeout_ms each) until it is gone; false if one stayed.
  template <typename Gone>
  bool KillAll(Gone gone) {
    for (const auto& [pid, handle] : handles_) handle->Kill();
    bool all = true;
    for (const auto& [pid, handle] : handles_) all = gone(pid) && all;
    handles_.clear();
    return all;
  }

 private:
  std::map<pid_t, std::unique_ptr<ProbeHandle>> handles_;
};

// The line rexec_send printed after sending "C" + command to 127.0.0.1:port as user nobody, through
// setpriv: "reply N", "no reply", or empty when the peer could not be run.
inline std::string SendAsNobody(uint16_t port, const std::string& command) {
  testkit::Process peer("/usr/bin/setpriv", {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                                             testkit::BinPath("rexec_send"), std::to_string(port), command});
  std::optional<std::string> line = peer.ReadLine(10000);
  peer.Wait(5000);
  return line.value_or("");
}

// Why a test that needs a peer of another user cannot run here, or empty.
inline std::string NoOtherUserPeer() {
  if (geteuid() != 0) return "needs root to run a peer as user nobody";
  if (access("/usr/bin/setpriv", X_OK) != 0) return "needs setpriv (util-linux) to run a peer as user nobody";
  return "";
}

// Sets this test process's environment for the programs it starts: the bin folder first on PATH, so
// programs are found by bare name as on a real host, and none of the variables that change what
// RUNHOSTSV does (tests pass those explicitly). Changed here rather than per process, because an
// extra entry for a variable the environment already has would not win over it.
inline void PrepareEnvironment() {
  unsetenv("NOTIFY_SOCKET");
  unsetenv("ZENTHRA_REXEC_ALLOW");
  unsetenv("ZENTHRA_REXEC_ALLOW_USERS");
  unsetenv("ZENTHRA_REXEC_TAG_OUTPUT");
  unsetenv("ZENTHRA_SYSTEMD_UNIT_DIR");
  std::string bin = testkit::BinPath("");
  if (!bin.empty() && bin.back() == '/') bin.pop_back();
  // The system's own folders after it, and nothing of the caller's: an entry that cannot be searched
  // would turn a missing program's ENOENT into EACCES, and a stray one could shadow what a test runs.
  setenv("PATH", (bin + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin").c_str(), 1);
}

}  // namespace rexec_test
