// The project document's defaults, its label and the look-up of units by address.
#include "zn/core/project.h"

#include <cstdio>

#include "common/fixed_text.h"

using namespace common;

namespace zn::core {

void ProjectDefaults(Project& project) {
  CopyField(project.name, kDefaultProjectName);
  CopyField(project.server_host, kDefaultServerHost);
  project.server_port = kDefaultServerPort;
  UpdateProjectLabel(project);
}

void UpdateProjectLabel(Project& project) {
  std::snprintf(project.label, sizeof project.label, "%s\n%s:%d", FieldText(project.name).c_str(),
                FieldText(project.server_host).c_str(), project.server_port);
}

int FindUnitIndex(const Project& project, int value) {
  const int id = value & 0xFF;
  for (int i = 0; i < project.count && i < kProjectUnits; ++i) {
    if (project.units[i].unit_id == id) return i;
  }
  return -1;
}

UnitDefinition* FindUnit(Project& project, int value) {
  const int i = FindUnitIndex(project, value);
  return i < 0 ? nullptr : &project.units[i];
}

const UnitDefinition* FindUnit(const Project& project, int value) {
  const int i = FindUnitIndex(project, value);
  return i < 0 ? nullptr : &project.units[i];
}

}  // namespace zn::core
