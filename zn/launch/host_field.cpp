#include "zn/launch/host_field.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string>

namespace zn::launch {
namespace {

constexpr std::string_view kSrunPrefix = "srun:";
constexpr std::string_view kSshPrefix = "ssh:";

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IsLocalAddress(in_addr_t address) {
  if ((ntohl(address) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next)
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET)
      found = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == address;
  freeifaddrs(list);
  return found;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

HostField ParseHostField(std::string_view host) {
  if (host.substr(0, kSrunPrefix.size()) == kSrunPrefix)
    return {LaunchKind::kSrun, std::string(host.substr(kSrunPrefix.size()))};
  if (host.substr(0, kSshPrefix.size()) == kSshPrefix)
    return {LaunchKind::kSsh, std::string(host.substr(kSshPrefix.size()))};
  return {LaunchKind::kRexec, std::string(host)};
}

const char* LaunchKindName(LaunchKind kind) {
  switch (kind) {
    case LaunchKind::kSrun:
      return "srun";
    case LaunchKind::kSsh:
      return "ssh";
    case LaunchKind::kRexec:
      break;
  }
  return "rexec";
}

std::string LaunchDescription(std::string_view host) {
  const HostField field = ParseHostField(host);
  switch (field.kind) {
    case LaunchKind::kSrun:
      return "Slurm job step on " +
             (field.target.empty() ? "a node the scheduler chooses" : "node " + field.target) + " (srun)";
    case LaunchKind::kSsh:
      return "ssh login to " + (field.target.empty() ? "no host" : field.target) +
             " (port: the ssh port, user: the login name)";
    case LaunchKind::kRexec:
      break;
  }
  return "remote-execute server on " + (field.target.empty() ? "no host" : field.target);
}

bool IsLoopbackName(std::string_view host) {
  if (EqualNoCase(host, "localhost")) return true;
  in_addr address{};
  return inet_pton(AF_INET, std::string(host).c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool IsThisMachine(std::string_view host) {
  if (host.empty()) return false;
  if (IsLoopbackName(host)) return true;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) {
    const std::string_view own(name);
    if (EqualNoCase(host, own) || EqualNoCase(host, own.substr(0, own.find('.')))) return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0) return false;
  bool local = false;
  for (addrinfo* a = found; a != nullptr && !local; a = a->ai_next)
    local = IsLocalAddress(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(found);
  return local;
}

HubReachCheck CheckHubReach(std::string_view hub_host, std::string_view unit_name, std::string_view unit_host,
                            const std::function<bool(std::string_view)>& is_this_machine) {
  if (!IsLoopbackName(hub_host)) return {};
  const HostField field = ParseHostField(unit_host);
  const std::string advice = ", which only this machine can reach: name the queue server by an address the " +
                             std::string(field.kind == LaunchKind::kSrun ? "nodes" : "hosts") +
                             " can reach, and let them in with ZENTHRA_QS_ALLOW.";
  const std::string hub = Quoted(hub_host);
  if (field.kind == LaunchKind::kSrun) {
    if (!field.target.empty() && is_this_machine(field.target)) return {};
    const std::string where =
        field.target.empty() ? "on a node the scheduler chooses" : "on node " + field.target;
    return {HubReach::kWarn, "Unit " + std::string(unit_name) + " runs through Slurm " + where +
                                 ", but the project names its queue server " + hub +
                                 "; unless that node is this machine it cannot reach the queue server" +
                                 advice};
  }
  if (field.target.empty() || is_this_machine(field.target)) return {};
  return {HubReach::kRefuse, "Unit " + std::string(unit_name) + " is to run on " + field.target +
                                 ", but the project names its queue server " + hub + advice};
}

}  // namespace zn::launch
