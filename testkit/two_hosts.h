// The server's host and a foreign peer on one machine: two network namespaces joined by a veth pair,
// so a test sees a peer from another address while the machine's own network is left alone.
#pragma once

#include <string>
#include <thread>
#include <utility>

namespace testkit {

// Puts the calling thread into the network namespace at path; the sockets it makes from then on
// live there.
bool JoinNamespace(const std::string& path);

class TwoHosts {
 public:
  // The namespaces are prefix + "s" and prefix + "p" with this process's id, so tests running at
  // the same time never share one; network is the first three parts of the /24 they are given, the
  // server taking .1 and the peer .2. Needs root.
  TwoHosts(const std::string& prefix, const std::string& network);
  // Both namespaces go, and the veth pair with them, whether or not the set-up got through.
  ~TwoHosts();
  TwoHosts(const TwoHosts&) = delete;
  TwoHosts& operator=(const TwoHosts&) = delete;

  bool ok() const { return ok_; }
  const std::string& server_ns() const { return server_ns_; }
  const std::string& peer_ns() const { return peer_ns_; }
  std::string server_path() const { return "/var/run/netns/" + server_ns_; }
  std::string peer_path() const { return "/var/run/netns/" + peer_ns_; }
  const std::string& server_ip() const { return server_ip_; }
  const std::string& peer_ip() const { return peer_ip_; }

  // Runs f on a thread of its own that has joined the namespace, and waits for it; false (and f not
  // run) when the namespace could not be joined. A fresh thread, because a thread that has moved
  // namespace does not go back by itself.
  template <typename F>
  bool InServer(F f) const {
    return InNamespace(server_path(), std::move(f));
  }
  template <typename F>
  bool InPeer(F f) const {
    return InNamespace(peer_path(), std::move(f));
  }

 private:
  template <typename F>
  static bool InNamespace(const std::string& path, F f) {
    bool joined = false;
    std::thread t([&] {
      joined = JoinNamespace(path);
      if (joined) f();
    });
    t.join();
    return joined;
  }

  std::string server_ns_, peer_ns_;
  std::string server_ip_, peer_ip_;
  bool ok_ = false;
};

}  // namespace testkit
