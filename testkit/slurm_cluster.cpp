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

#include "testkit/port_below_ephemeral.h"
#include "testkit/process.h"

namespace testkit {
namespace {

constexpr int kPortBlock = PortBlock::kPortBlockSize;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin";
  std::stringstream s(dirs);
  for (std::string dir; std::getline(s, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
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
  for (const char* program :
       {"munged", "slurmctld", "slurmd", "srun", "squeue", "scancel", "sinfo", "ip", "nsenter", "unshare"})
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
  for (auto& slurmd : slurmds_) slurmd->Stop();
  slurmctld_.Stop();
  munged_.Stop();
  RemoveNetwork();
}

bool SlurmCluster::Up(const Options& options) {
  try {
    temp_ = std::make_unique<TempDir>("slurm");
  } catch (const std::exception& e) {
    return error_ = e.what(), false;
  }
  dir_ = temp_->path();
  if (options.namespaced_nodes == 0) {
    nodes_ = {HostName()};
    node_addresses_ = {"127.0.0.1"};
  } else if (!MakeNetwork(options)) {
    return false;
  }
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
  if (!munged_.Start({"munged", "--foreground", "--socket=" + munge_socket_,
                      "--key-file=" + munge + "/munge.key", "--pid-file=" + munge + "/munged.pid",
                      "--seed-file=" + munge + "/munged.seed", "--log-file=" + munge + "/munged.log"},
                     dir_ + "/munged.out"))
    return error_ = "cannot start munged", false;
  if (!WaitUntil(10000, [&] { return access(munge_socket_.c_str(), F_OK) == 0 || !munged_.Running(); }) ||
      !munged_.Running())
    return error_ = "munged did not come up:\n" + Logs(), false;

  const std::string spool = dir_ + "/spool";
  mkdir(spool.c_str(), 0755);
  for (const std::string& node : nodes_) mkdir((spool + "/" + node).c_str(), 0755);
  mkdir((dir_ + "/state").c_str(), 0755);
  conf_ = dir_ + "/slurm.conf";
  // The daemons' ports and the ports srun listens on are a block held for the cluster's life: srun
  // binds several for every step, anywhere in its range, and a port merely free when it was chosen
  // could be another test's by then (another cluster's daemon, a queue server's chosen port).
  ports_ = std::make_unique<PortBlock>(kPortBlock);
  const int ports = ports_->first();
  if (ports == 0) return error_ = "no free block of ports for the cluster", false;
  std::ostringstream c;
  c << "ClusterName=zenthra\n"
    << "SlurmctldHost=" << HostName() << "(" << controller_address_ << ")\n"
    << "SlurmctldPort=" << ports << "\nSlurmdPort=" << ports + 1 << "\n"
    << "SrunPortRange=" << ports + 2 << "-" << ports + kPortBlock - 1 << "\n"
    << "AuthType=auth/munge\nCredType=cred/munge\n"
    << "AuthInfo=socket=" << munge_socket_ << "\n"
    << "SlurmUser=root\nSlurmdUser=root\n"
    << "StateSaveLocation=" << dir_ << "/state\n"
    << "SlurmdSpoolDir=" << spool << "/%n\n"
    << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
    << "SlurmdPidFile=" << dir_ << "/slurmd.%n.pid\n"
    << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
    << "SlurmdLogFile=" << dir_
    << "/slurmd.%n.log\n"
    // What works in a container without systemd or cgroup delegation.
    << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
    << "AccountingStorageType=accounting_storage/none\nJobAcctGatherType=jobacct_gather/none\n"
    << "MpiDefault=none\nMailProg=/bin/true\n"
    << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
    << "ReturnToService=2\nKillWait=2\nMinJobAge=2\n";
  for (size_t i = 0; i < nodes_.size(); ++i)
    c << "NodeName=" << nodes_[i] << " NodeAddr=" << node_addresses_[i] << " CPUs=" << options.cpus
      << " State=UNKNOWN\n";
  c << "PartitionName=main Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
  if (!WriteFile(conf_, c.str(), 0644)) return error_ = "cannot write slurm.conf", false;

  const std::vector<std::string> env{"SLURM_CONF=" + conf_};
  if (!slurmctld_.Start({"slurmctld", "-D", "-f", conf_}, dir_ + "/slurmctld.out", env))
    return error_ = "cannot start slurmctld", false;
  for (size_t i = 0; i < nodes_.size(); ++i) {
    std::vector<std::string> words{"slurmd", "-D", "-N", nodes_[i], "-f", conf_};
    if (!namespaces_.empty()) {
      // nsenter and unshare exec in place, so the daemon stays this process's child and dies with it.
      // Not ip netns exec: it remounts /sys, and slurmd then refuses to start.
      words = {"nsenter",
               "--net=" + netns_path(i),
               "--",
               "unshare",
               "--uts",
               "--",
               "sh",
               "-c",
               "hostname \"$1\" && exec \"$0\" -D -N \"$1\" -f \"$2\"",
               "slurmd",
               nodes_[i],
               conf_};
    }
    slurmds_.push_back(std::make_unique<ChildDaemon>());
    if (!slurmds_.back()->Start(words, dir_ + "/slurmd." + nodes_[i] + ".out", env))
      return error_ = "cannot start slurmd for " + nodes_[i], false;
  }
  if (!WaitForIdle(30000)) return error_ = "the node did not become idle:\n" + Logs(), false;
  return true;
}

bool SlurmCluster::SlurmdsRunning() {
  for (auto& slurmd : slurmds_)
    if (!slurmd->Running()) return false;
  return true;
}

bool SlurmCluster::WaitForIdle(int timeout_ms) {
  const std::string expected = [&] {
    std::string lines;
    for (size_t i = 0; i < nodes_.size(); ++i) lines += "idle\n";
    return lines;
  }();
  return WaitUntil(timeout_ms,
                   [&] {
                     if (!slurmctld_.Running() || !SlurmdsRunning()) return true;
                     return Tool({"sinfo", "-h", "-N", "-o", "%T"}) == expected;
                   }) &&
         slurmctld_.Running() && SlurmdsRunning();
}

std::string SlurmCluster::netns_path(size_t i) const {
  return i < namespaces_.size() ? "/var/run/netns/" + namespaces_[i] : std::string();
}

bool SlurmCluster::MakeNetwork(const Options& options) {
  const std::string id = std::to_string(getpid());
  std::string net = options.network;
  if (net.empty())
    net = "10.23" + std::to_string(getpid() % 10) + "." + std::to_string(getpid() / 10 % 250) + "";
  bridge_ = "zsl" + id + "b";
  controller_address_ = net + ".1";
  auto ip = [&](const std::vector<std::string>& args) {
    std::vector<std::string> words{"ip"};
    words.insert(words.end(), args.begin(), args.end());
    Process tool(words.front(), std::vector<std::string>(words.begin() + 1, words.end()));
    tool.Drain(5000);
    const bool done = tool.Wait(5000) == 0;
    if (!done) error_ += "ip " + args.front() + " failed: " + tool.output() + "\n";
    return done;
  };
  if (!ip({"link", "add", bridge_, "type", "bridge"}) ||
      !ip({"addr", "add", controller_address_ + "/24", "dev", bridge_}) ||
      !ip({"link", "set", bridge_, "up"}))
    return false;
  for (int i = 1; i <= options.namespaced_nodes; ++i) {
    const std::string ns = "zsl" + id + "n" + std::to_string(i);
    const std::string veth = "zsl" + id + "v" + std::to_string(i);
    const std::string address = net + "." + std::to_string(i + 1);
    if (!ip({"netns", "add", ns})) return false;
    namespaces_.push_back(ns);
    if (!ip({"link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns", ns}) ||
        !ip({"link", "set", veth, "master", bridge_, "up"}) ||
        !ip({"-n", ns, "addr", "add", address + "/24", "dev", "eth0"}) ||
        !ip({"-n", ns, "link", "set", "eth0", "up"}) || !ip({"-n", ns, "link", "set", "lo", "up"}))
      return false;
    nodes_.push_back("zn" + std::to_string(i));
    node_addresses_.push_back(address);
  }
  return true;
}

void SlurmCluster::RemoveNetwork() {
  // A namespace takes its end of the veth pair with it, and the other end goes too.
  for (const std::string& ns : namespaces_) {
    Process tool("ip", {"netns", "del", ns});
    tool.Wait(5000);
  }
  if (!bridge_.empty()) {
    Process tool("ip", {"link", "del", bridge_});
    tool.Wait(5000);
  }
}

void SlurmCluster::Export() const {
  setenv("SLURM_CONF", conf_.c_str(), 1);
}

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
  std::vector<std::string> names{"munged.out", "slurmctld.out"};
  for (const std::string& node : nodes_) names.push_back("slurmd." + node + ".out");
  for (const std::string& name : names) logs += "--- " + name + "\n" + ReadFile(dir_ + "/" + name);
  return logs;
}

}  // namespace testkit
