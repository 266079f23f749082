#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// What the kernel can tell about the peer's socket: its owner, or that it holds none.
enum class Lookup { kFound, kNotFound, kUnavailable };

// An address as the diagnostics give it: the first word for an IPv4 socket; for an IPv6 one (a
// client's dual-stack socket reaching us through a mapped address) the IPv4 address mapped into it.
bool SameAddress(uint8_t family, const __be32 (&words)[4], in_addr_t address) {
  if (family != AF_INET6) return words[0] == address;
  return words[0] == 0 && words[1] == 0 && words[2] == htonl(0xffff) && words[3] == address;
}

bool SameEnds(const inet_diag_msg& reply, const sockaddr_in& peer, const sockaddr_in& self) {
  const inet_diag_sockid& id = reply.id;
  return id.idiag_sport == peer.sin_port && id.idiag_dport == self.sin_port &&
         SameAddress(reply.idiag_family, id.idiag_src, peer.sin_addr.s_addr) &&
         SameAddress(reply.idiag_family, id.idiag_dst, self.sin_addr.s_addr);
}

// Asks the socket diagnostics for the one socket whose own end is the peer's and whose far end is
// ours. Timewait sockets and orphans (no inode) report uid 0 whoever made them, so they are not
// taken as an owner; neither is a listener the lookup may fall back to.
Lookup AskSockDiag(const sockaddr_in& peer, const sockaddr_in& self, uid_t* uid) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return Lookup::kUnavailable;
  timeval timeout{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  message.request.id.idiag_sport = peer.sin_port;
  message.request.id.idiag_dport = self.sin_port;
  message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  message.request.id.idiag_dst[0] = self.sin_addr.s_addr;
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof message)) {
    close(fd);
    return Lookup::kUnavailable;
  }

  alignas(nlmsghdr) char buffer[8192];
  ssize_t got;
  do {
    got = recv(fd, buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  close(fd);
  if (got <= 0) return Lookup::kUnavailable;

  // Walked by hand rather than with NLMSG_OK/NLMSG_NEXT, whose mixed signed and unsigned sums some
  // compilers reject; each message's length is checked against what is left before it is read.
  const size_t total = static_cast<size_t>(got);
  for (size_t at = 0; at + sizeof(nlmsghdr) <= total;) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(buffer + at);
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > total - at) break;
    at += NLMSG_ALIGN(h->nlmsg_len);
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Lookup::kUnavailable;
      const auto* error = reinterpret_cast<const nlmsgerr*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
      return error->error == -ENOENT ? Lookup::kNotFound : Lookup::kUnavailable;
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* reply =
        reinterpret_cast<const inet_diag_msg*>(reinterpret_cast<const char*>(h) + NLMSG_HDRLEN);
    if (!SameEnds(*reply, peer, self)) continue;
    if (reply->idiag_inode == 0 || reply->idiag_state == TCP_LISTEN || reply->idiag_state == TCP_TIME_WAIT)
      return Lookup::kNotFound;
    *uid = reply->idiag_uid;
    return Lookup::kFound;
  }
  return Lookup::kNotFound;
}

std::optional<uid_t> AskProcNetTcp(const sockaddr_in& peer, const sockaddr_in& self) {
  std::ifstream file("/proc/net/tcp");
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return FindInProcNetTcp(text.str(), peer.sin_addr, ntohs(peer.sin_port), self.sin_addr,
                          ntohs(self.sin_port));
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "uid";
}

}  // namespace

bool IsHostAddress(const in_addr& address, bool* known) {
  if (known != nullptr) *known = true;
  if ((ntohl(address.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (known != nullptr) *known = false;
    return false;
  }
  bool own = false;
  for (ifaddrs* i = list; i != nullptr && !own; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address.s_addr;
  }
  freeifaddrs(list);
  return own;
}

std::optional<uid_t> LocalPeerUid(int fd) {
  sockaddr_in peer{}, self{};
  socklen_t peer_len = sizeof peer, self_len = sizeof self;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer.sin_family != AF_INET)
    return std::nullopt;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 || self.sin_family != AF_INET)
    return std::nullopt;
  if (!IsHostAddress(peer.sin_addr)) return std::nullopt;

  uid_t uid = 0;
  switch (AskSockDiag(peer, self, &uid)) {
    case Lookup::kFound:
      return uid;
    case Lookup::kNotFound:
      return std::nullopt;
    case Lookup::kUnavailable:
      break;
  }
  return AskProcNetTcp(peer, self);
}

std::optional<uid_t> FindInProcNetTcp(const std::string& table, in_addr local_address, uint16_t local_port,
                                      in_addr remote_address, uint16_t remote_port) {
  // The kernel prints each address as the 32-bit value it stores (network order) in this host's
  // byte order, and each port in host order.
  char want_local[32], want_remote[32];
  std::snprintf(want_local, sizeof want_local, "%08X:%04X", local_address.s_addr, local_port);
  std::snprintf(want_remote, sizeof want_remote, "%08X:%04X", remote_address.s_addr, remote_port);
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (local != want_local || remote != want_remote) continue;
    // 0A is a listener, 06 timewait; a socket no process holds has inode 0 and no real owner.
    if (state == "0A" || state == "06" || inode == "0") return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(uid.c_str(), &end, 10);
    if (end == uid.c_str() || *end != '\0') return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

LocalUserList::LocalUserList() {
  uids_.push_back(geteuid());
  if (geteuid() != 0) uids_.push_back(0);
}

LocalUserList LocalUserList::FromText(const std::string& text, std::vector<std::string>* rejected) {
  LocalUserList list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = Trim(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;
    std::optional<uid_t> uid;
    if (entry.find_first_not_of("0123456789") == std::string::npos && entry.size() <= 10) {
      unsigned long value = std::strtoul(entry.c_str(), nullptr, 10);
      // (uid_t)-1 means "no user" to the system calls; never serve it.
      if (value < 0xffffffffUL) uid = static_cast<uid_t>(value);
    } else {
      passwd entry_record{};
      passwd* found = nullptr;
      char buffer[4096];
      if (getpwnam_r(entry.c_str(), &entry_record, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        uid = found->pw_uid;
    }
    if (!uid) {
      if (rejected != nullptr) rejected->push_back(entry);
      continue;
    }
    if (std::find(list.uids_.begin(), list.uids_.end(), *uid) == list.uids_.end()) list.uids_.push_back(*uid);
  }
  return list;
}

LocalUserList LocalUserList::FromEnvironment(const char* variable, std::vector<std::string>* rejected) {
  const char* text = std::getenv(variable);
  return FromText(text != nullptr ? text : "", rejected);
}

bool LocalUserList::Allows(uid_t uid) const {
  return std::find(uids_.begin(), uids_.end(), uid) != uids_.end();
}

std::string LocalUserList::Describe() const {
  std::string out;
  for (uid_t uid : uids_) {
    if (!out.empty()) out += ", ";
    out += UserName(uid) + " (" + std::to_string(uid) + ")";
  }
  return out;
}

}  // namespace platform
