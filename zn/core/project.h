// The console's one project document: its name and queue server, its units, and the file it belongs to.
#pragma once

#include <cstdint>

#include "common/unit_definition.h"

namespace zn::core {

inline constexpr int kProjectUnits = 30;
inline constexpr int kProjectNameSize = 12;  // 11 characters in the file
inline constexpr int kServerHostSize = 20;
inline constexpr int kProjectLabelSize = 80;
inline constexpr int kProjectPathSize = 260;  // 259 characters
inline constexpr int kFileTitleSize = 520;    // 516 used, as the file dialogs give it

inline constexpr char kDefaultProjectName[] = "NONAME";
inline constexpr char kDefaultServerHost[] = "localhost";
inline constexpr uint16_t kDefaultServerPort = 2001;

struct Project {
  char name[kProjectNameSize] = "NONAME";
  char server_host[kServerHostSize] = "localhost";
  uint16_t server_port = kDefaultServerPort;
  char label[kProjectLabelSize] = "NONAME\nlocalhost:2001";  // "%s\n%s:%d"; drawn by the unit map
  common::UnitDefinition units[kProjectUnits] = {};
  int32_t count = 0;                 // units[0] .. units[count - 1] are in use
  int32_t dirty = 0;                 // nonzero while there are unsaved changes
  char path[kProjectPathSize] = "";  // empty = untitled
  char file_title[kFileTitleSize] = "";
};

// Name "NONAME", server "localhost" port 2001, label rebuilt. Units, count, dirty flag and path are left
// alone: the callers (New, Close, loading) set those themselves. The unit-screen table, which the
// console's defaults also empty, lives beside the document and is reset by its owner.
void ProjectDefaults(Project& project);

// Rebuilds the label "%s\n%s:%d" from name, server host and server port; call after changing any of them.
void UpdateProjectLabel(Project& project);

// The first unit in use whose unit_id equals the low 8 bits of value (a message's source address
// carries the sender's unit ID in its low byte); -1 or nullptr when there is none. IDs above 255 are
// never found.
int FindUnitIndex(const Project& project, int value);
common::UnitDefinition* FindUnit(Project& project, int value);
const common::UnitDefinition* FindUnit(const Project& project, int value);

}  // namespace zn::core
