// A private Slurm for a test: its own slurm.conf, munge key and munge socket in a temporary folder,
// munged, slurmctld and one slurmd for this machine (under its host name) on free ports, all ended by
// their ids when the object goes. Client tools find it through SLURM_CONF; the munge socket is named
// in the configuration, so they need nothing else. Needs root.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testkit/child_daemon.h"
#include "testkit/port_below_ephemeral.h"
#include "testkit/temp_dir.h"

namespace testkit {

class SlurmCluster {
 public:
  struct Options {
    int cpus = 2;  // what a node offers: a job that asks for all of them keeps the others queued
    // 0: one node, this machine under its host name. N: nodes zn1..znN, each a slurmd in a network
    // namespace of its own with its own host name, on a bridge the cluster makes; slurmctld listens on
    // the bridge's address, NETWORK.1, and node i has NETWORK.(i+1).
    int namespaced_nodes = 0;
    std::string network;  // the first three parts of a /24; empty: one chosen from this process's id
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
  const std::string& node() const { return nodes_.front(); }
  const std::vector<std::string>& nodes() const { return nodes_; }
  // The controller's address as the nodes reach it (the bridge's, or 127.0.0.1 for one local node):
  // an address to name a hub by that units on every node can reach.
  const std::string& controller_address() const { return controller_address_; }
  // The network namespace of node i ("" for the local node), for nsenter --net or setns.
  std::string netns_path(size_t i) const;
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

  bool MakeNetwork(const Options& options);
  void RemoveNetwork();
  bool SlurmdsRunning();

  std::unique_ptr<TempDir> temp_;     // first made, last gone: after every daemon
  std::unique_ptr<PortBlock> ports_;  // held until every daemon is gone
  std::string dir_, conf_, munge_socket_, controller_address_ = "127.0.0.1";
  std::vector<std::string> nodes_, node_addresses_, namespaces_;
  std::string bridge_;
  ChildDaemon munged_, slurmctld_;
  std::vector<std::unique_ptr<ChildDaemon>> slurmds_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testkit
