// Where a run's overrides (Console::ports) replace the project's ports.
#include "zn/core/console.h"

#include "common/fixed_text.h"

using namespace common;

namespace zn::core {

uint16_t HubPort(const Console& c) {
  return c.ports.hub != 0 ? c.ports.hub : c.project.server_port;
}

uint16_t RexecPort(const Console& c, const UnitDefinition& unit) {
  // The tools unit names its server by hand; only the project's units move with the run.
  const bool project_unit = &unit >= c.project.units && &unit < c.project.units + c.project.count;
  if (!c.ports.rexec || !project_unit) return unit.port;
  const uint16_t port = c.ports.rexec(FieldText(unit.host), unit.port);
  return port != 0 ? port : unit.port;
}

}  // namespace zn::core
