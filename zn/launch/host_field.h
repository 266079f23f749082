// A unit's host field names its launcher by a prefix: a plain host goes to that host's remote-execute
// server, "srun:NODE" (or "srun:" for the scheduler's choice) is a Slurm job step, "ssh:HOST" an ssh
// login. And whether the hub's address, as the project names it, can reach the unit at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zn::launch {

enum class LaunchKind { kRexec, kSrun, kSsh };

struct HostField {
  LaunchKind kind = LaunchKind::kRexec;
  std::string target;  // the host or node without its prefix; empty for "srun:"
};

HostField ParseHostField(std::string_view host);
// "rexec", "srun" or "ssh", for the loader, the unit sheet and znrun's lines.
const char* LaunchKindName(LaunchKind kind);

// How a unit with this host field is started, in words for the unit sheet and the loader's log:
// "Slurm job step on node n2 (srun)".
std::string LaunchDescription(std::string_view host);

// "localhost" (any case) or an address of 127.0.0.0/8.
bool IsLoopbackName(std::string_view host);
// Whether the host is this machine: a loopback name, this machine's name, or an address of one of its
// interfaces (a name is resolved).
bool IsThisMachine(std::string_view host);

enum class HubReach { kOk, kWarn, kRefuse };
struct HubReachCheck {
  HubReach verdict = HubReach::kOk;
  std::string message;  // empty when kOk
};

// Decides before a start whether the unit can find the hub: a loopback hub address reaches only
// units on this machine. A plain or ssh host that is not this machine is refused; a Slurm node is
// warned about unless it is this machine, since a one-node cluster on a workstation is a real use.
HubReachCheck CheckHubReach(std::string_view hub_host, std::string_view unit_name, std::string_view unit_host,
                            const std::function<bool(std::string_view)>& is_this_machine = IsThisMachine);

}  // namespace zn::launch
