// A project file's record line, whatever a user or another program wrote into it: parsed into a record
// without writing outside a field, and what is formatted from it parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/unit_definition.h"
#include "zn/core/project_file.h"
#include "zn/core/unit_ops.h"

using namespace common;
using namespace zn::core;

namespace {

bool Terminated(const char* field, size_t size) {
  return std::memchr(field, 0, size) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  UnitDefinition unit;
  UnitInit(unit);
  ParseUnitLine(line, unit);
  if (!Terminated(unit.name, sizeof unit.name) || !Terminated(unit.host, sizeof unit.host) ||
      !Terminated(unit.user, sizeof unit.user) || !Terminated(unit.command_line, sizeof unit.command_line))
    abort();
  UnitDefinition again;
  UnitInit(again);
  ParseUnitLine(FormatUnitLine(unit), again);
  return 0;
}
