// Who is at the other end of a TCP connection from this host. TCP carries no credentials, but the
// kernel knows which user created each socket; a server that runs programs for its peers asks it,
// so that another local user cannot borrow the server's rights through loopback.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// uid owning the socket at the other end of connected TCP socket fd when that end is on this host;
// nullopt when the peer is not local (or cannot be found).
//
// A peer that has already closed its socket cannot be told apart from one owned by root (the kernel
// keeps no owner for a closed connection), so its owner is reported as not found: callers that
// serve local peers refuse a local peer without an owner.
std::optional<uid_t> LocalPeerUid(int fd);

// True when address is loopback or one of this host's own interface addresses: a local user can
// connect through the host's LAN address as well as through 127.0.0.1. *known, when given, is false
// when the host's addresses could not be read (no descriptor or memory left): false then says nothing.
bool IsHostAddress(const in_addr& address, bool* known = nullptr);

// Users served besides the server's own user and root, from a comma-separated list of user names or
// numeric uids in an environment variable; unknown names are returned in *rejected.
class LocalUserList {
 public:
  // The server's own user and root.
  LocalUserList();
  static LocalUserList FromEnvironment(const char* variable, std::vector<std::string>* rejected);
  static LocalUserList FromText(const std::string& text, std::vector<std::string>* rejected);

  bool Allows(uid_t uid) const;  // own uid, root, or named
  // "root (0), alice (1000)" for a start-up line.
  std::string Describe() const;

 private:
  std::vector<uid_t> uids_;  // own uid and root first, then the named ones
};

// (Exposed for its test.) The owner of the socket bound to local_address:local_port and connected to
// remote_address:remote_port in the text of /proc/net/tcp (addresses in network byte order, ports in
// host byte order). Only a live socket, one a process still holds, counts.
std::optional<uid_t> FindInProcNetTcp(const std::string& table, in_addr local_address, uint16_t local_port,
                                      in_addr remote_address, uint16_t remote_port);

}  // namespace platform
