// A private Slurm for a test: its own slurm.conf, munge key and munge socket in a temporary folder,
// munged, slurmctld and one slurmd for this machine (under its host name) on free ports, all ended by
// their ids when the object goes. Client tools find it through SLURM_CONF; the munge socket is named
// in the configuration, so they need nothing else. Needs root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testkit/child_daemon.h"

namespace testkit {

class SlurmCluster {
 public:
  struct Options {
    int cpus = 2;  // what the node offers: a job that asks for all of them keeps the others queued
  };
  SlurmCluster() : SlurmCluster(Options{}) {}
  explicit SlurmCluster(const Options& options);
  // Jobs are cancelled, the daemons stopped, the folder removed.
  ~SlurmCluster();
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;

  // Empty when a cluster can be started here, else why not (for GTEST_SKIP).
  static std::string SkipReason();

  // Up with its node idle; error() says what failed otherwise (with the daemons' logs).
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& node() const { return node_; }
  const std::string& conf() const { return conf_; }
  const std::string& dir() const { return dir_; }
  // SLURM_CONF=..., for a child's environment.
  std::string env() const { return "SLURM_CONF=" + conf_; }
  // Sets SLURM_CONF in this process, so that whatever it starts uses this cluster.
  void Export() const;

  // Runs a client tool (squeue, salloc, ...) against this cluster; its stdout and stderr, and its exit
  // status in *status when given (-1 when it did not end in time).
  std::string Tool(const std::vector<std::string>& words, int* status = nullptr) const;
  // The names of the jobs in the queue (pending, running or completing).
  std::vector<std::string> Jobs() const;
  // Waits, bounded, until no job is left; false if some still are.
  bool WaitForNoJobs(int timeout_ms = 20000) const;

 private:
  bool Up(const Options& options);
  bool WaitForIdle(int timeout_ms);
  std::string Logs() const;

  std::string dir_, conf_, node_, munge_socket_;
  ChildDaemon munged_, slurmctld_, slurmd_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testkit
