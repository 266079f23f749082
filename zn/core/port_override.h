// Ports a run uses in place of the project's own. A run on servers of its own (--local) has them on
// ports chosen for the run, while the document, and so the file, keeps the ports it names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zn::core {

struct PortOverride {
  uint16_t hub = 0;  // the queue server's port; 0: the project's
  // The remote-execute port to use for a unit's host and port; empty, or 0 returned: the unit's own.
  std::function<uint16_t(const std::string& host, uint16_t port)> rexec;
};

}  // namespace zn::core
