// Ports a run uses in place of the project's own. A run on servers of its own (--local) has them on
// ports chosen for the run, while the document, and so the file, keeps the ports it names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/unit_definition.h"

struct Console;

struct PortOverride {
  uint16_t hub = 0;  // the queue server's port; 0: the project's
  // The remote-execute port to use for a unit's host and port; empty, or 0 returned: the unit's own.
  std::function<uint16_t(const std::string& host, uint16_t port)> rexec;
};

// The port the console connects to the queue server on, and hands to the units it starts.
uint16_t HubPort(const Console& c);
// The port of the remote-execute server that starts and kills the unit (a unit of the project; the
// tools unit keeps its own).
uint16_t RexecPort(const Console& c, const UnitDefinition& unit);
