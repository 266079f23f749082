#include "testkit/slurm_cluster.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/free_port.h"
#include "testkit/process.h"

namespace testkit {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream s(dirs);
  for (std::string dir; std::getline(s, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

template <typename F>
bool WaitUntil(int timeout_ms, F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

std::string SlurmCluster::SkipReason() {
  if (geteuid() != 0) return "a private Slurm needs root (munged and slurmd run as root); skipped";
  for (const char* program : {"munged", "slurmctld", "slurmd", "srun", "squeue", "scancel", "sinfo"})
    if (!OnPath(program))
      return std::string(program) + " is not installed (scripts/install-deps.sh installs it); skipped";
  return "";
}

SlurmCluster::SlurmCluster(const Options& options) {
  ok_ = SkipReason().empty() && Up(options);
  if (!ok_ && error_.empty()) error_ = SkipReason();
}

SlurmCluster::~SlurmCluster() {
  if (slurmctld_.Running()) {
    Tool({"scancel", "--full", "--user=root"});
    WaitForNoJobs(5000);
  }
  slurmd_.Stop();
  slurmctld_.Stop();
  munged_.Stop();
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool SlurmCluster::Up(const Options& options) {
  char pattern[] = "/tmp/zenthra-slurm.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return error_ = "mkdtemp failed", false;
  dir_ = pattern;
  node_ = HostName();
  // munged insists that nobody but its owner may write where its socket and key live, and the
  // socket's folder must let others through to reach it.
  chmod(dir_.c_str(), 0711);
  const std::string munge = dir_ + "/munge";
  mkdir(munge.c_str(), 0711);
  chmod(munge.c_str(), 0711);
  std::string key(1024, '\0');
  if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()) ||
      !WriteFile(munge + "/munge.key", key, 0600))
    return error_ = "cannot write the munge key", false;
  munge_socket_ = munge + "/munge.socket";
  if (!munged_.Start({"munged", "--foreground", "--socket=" + munge_socket_, "--key-file=" + munge + "/munge.key",
                      "--pid-file=" + munge + "/munged.pid", "--seed-file=" + munge + "/munged.seed",
                      "--log-file=" + munge + "/munged.log"},
                     dir_ + "/munged.out"))
    return error_ = "cannot start munged", false;
  if (!WaitUntil(10000, [&] { return access(munge_socket_.c_str(), F_OK) == 0 || !munged_.Running(); }) ||
      !munged_.Running())
    return error_ = "munged did not come up:\n" + Logs(), false;

  const std::string spool = dir_ + "/spool";
  mkdir(spool.c_str(), 0755);
  mkdir((spool + "/" + node_).c_str(), 0755);
  mkdir((dir_ + "/state").c_str(), 0755);
  conf_ = dir_ + "/slurm.conf";
  std::ostringstream c;
  c << "ClusterName=zenthra\n"
    << "SlurmctldHost=" << node_ << "(127.0.0.1)\n"
    << "SlurmctldPort=" << FreePort() << "\n"
    << "SlurmdPort=" << FreePort() << "\n"
    << "AuthType=auth/munge\nCredType=cred/munge\n"
    << "AuthInfo=socket=" << munge_socket_ << "\n"
    << "SlurmUser=root\nSlurmdUser=root\n"
    << "StateSaveLocation=" << dir_ << "/state\n"
    << "SlurmdSpoolDir=" << spool << "/%n\n"
    << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
    << "SlurmdPidFile=" << dir_ << "/slurmd.%n.pid\n"
    << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
    << "SlurmdLogFile=" << dir_ << "/slurmd.%n.log\n"
    // What works in a container without systemd or cgroup delegation.
    << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
    << "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
    << "MpiDefault=none\nMailProg=/bin/true\n"
    << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
    << "ReturnToService=2\nKillWait=2\nMinJobAge=2\n"
    << "NodeName=" << node_ << " NodeAddr=127.0.0.1 CPUs=" << options.cpus << " State=UNKNOWN\n"
    << "PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
  if (!WriteFile(conf_, c.str(), 0644)) return error_ = "cannot write slurm.conf", false;

  const std::vector<std::string> env{"SLURM_CONF=" + conf_};
  if (!slurmctld_.Start({"slurmctld", "-D", "-f", conf_}, dir_ + "/slurmctld.out", env))
    return error_ = "cannot start slurmctld", false;
  if (!slurmd_.Start({"slurmd", "-D", "-N", node_, "-f", conf_}, dir_ + "/slurmd.out", env))
    return error_ = "cannot start slurmd", false;
  if (!WaitForIdle(30000)) return error_ = "the node did not become idle:\n" + Logs(), false;
  return true;
}

bool SlurmCluster::WaitForIdle(int timeout_ms) {
  return WaitUntil(timeout_ms, [&] {
    if (!slurmctld_.Running() || !slurmd_.Running()) return true;
    return Tool({"sinfo", "-h", "-n", node_, "-o", "%T"}).rfind("idle", 0) == 0;
  }) && slurmctld_.Running() && slurmd_.Running();
}

void SlurmCluster::Export() const { setenv("SLURM_CONF", conf_.c_str(), 1); }

std::string SlurmCluster::Tool(const std::vector<std::string>& words, int* status) const {
  if (words.empty()) return "";
  Process::Options options;
  options.env = {env()};
  Process tool(words.front(), std::vector<std::string>(words.begin() + 1, words.end()), options);
  tool.Drain(10000);
  const std::optional<int> code = tool.Wait(5000);
  if (status != nullptr) *status = code.value_or(-1);
  return tool.output();
}

std::vector<std::string> SlurmCluster::Jobs() const {
  std::vector<std::string> jobs;
  std::stringstream s(Tool({"squeue", "-h", "-o", "%j %T"}));
  for (std::string line; std::getline(s, line);)
    if (!line.empty()) jobs.push_back(line);
  return jobs;
}

bool SlurmCluster::WaitForNoJobs(int timeout_ms) const {
  return WaitUntil(timeout_ms, [&] { return Jobs().empty(); });
}

std::string SlurmCluster::Logs() const {
  std::string logs;
  for (const char* name : {"munged.out", "slurmctld.out", "slurmd.out"})
    logs += std::string("--- ") + name + "\n" + ReadFile(dir_ + "/" + name);
  return logs;
}

}  // namespace testkit
