#include "testkit/two_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace testkit {

namespace {

bool Run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace

bool JoinNamespace(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool joined = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return joined;
}

TwoHosts::TwoHosts(const std::string& prefix, const std::string& network)
    : server_ip_(network + ".1"), peer_ip_(network + ".2") {
  const std::string id = std::to_string(getpid() % 100000);
  server_ns_ = prefix + "s" + id;
  peer_ns_ = prefix + "p" + id;
  ok_ = Run("ip netns add " + server_ns_) && Run("ip netns add " + peer_ns_) &&
        Run("ip link add eth0 netns " + server_ns_ + " type veth peer name eth0 netns " + peer_ns_) &&
        Run("ip -n " + server_ns_ + " addr add " + server_ip_ + "/24 dev eth0") &&
        Run("ip -n " + peer_ns_ + " addr add " + peer_ip_ + "/24 dev eth0") &&
        Run("ip -n " + server_ns_ + " link set eth0 up") && Run("ip -n " + peer_ns_ + " link set eth0 up") &&
        Run("ip -n " + server_ns_ + " link set lo up") && Run("ip -n " + peer_ns_ + " link set lo up");
}

TwoHosts::~TwoHosts() {
  Run("ip netns del " + server_ns_ + " 2>/dev/null");
  Run("ip netns del " + peer_ns_ + " 2>/dev/null");
}

}  // namespace testkit
