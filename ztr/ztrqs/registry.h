// ProjList and the exchanges that register, refresh and remove projects and register units.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

ProjEntry* ProjFind(Server& s, const char* name);
ProjEntry* ProjFindById(Server& s, uint16_t proid);
ProjEntry* ProjListAdd(Server& s, const char* name, int units);
void ProjListDel(Server& s, uint16_t proid);
// The PROID a new project gets: 0x0100 above the highest in use, or, once that would pass 0xFF00,
// the lowest multiple of 0x0100 that no project uses.
uint16_t NextProid(const Server& s);

// RegisterProject: a console's MSG_PROJECT_DEFINITION. Results 0 (accepted: the console's unit
// definitions follow, one per ContinueUnitDefinition), MSG_PROJECT_EXISTS, MSG_NO_CONNECTIONS or
// MSG_TOO_MANY_PROJECTS.
int RegisterProject(Server& s, ConnEntry& console, const common::Message& msg);
// The handler of MSG_PROJECT_DEFINITION: RegisterProject, then the answer its result calls for.
void HandleProjectDefinition(Server& s, ConnEntry& console, const common::Message& msg);
void ContinueUnitDefinition(Server& s, ConnEntry& console, const common::Message& msg);
// UpdateRequest: the refresh of a project, the unit count, then each unit's record and screen,
// each after the peer's answer to the one before (ContinueRefresh).
void UpdateRequest(Server& s, ConnEntry& e, const common::Message& msg);
void ContinueRefresh(Server& s, ConnEntry& e, const common::Message& msg);
// UnregisterProject: removes the console's project with its units and barriers.
void UnregisterProject(Server& s, ConnEntry& console, const common::Message& msg);
// RegisterUnit: a unit program's MSG_UNIT_REGISTER, answered with the PROID; its name follows
// (ContinueUnitName), which gives it its unit entry.
void RegisterUnit(Server& s, ConnEntry& e, const common::Message& msg);
void ContinueUnitName(Server& s, ConnEntry& e, const common::Message& msg);

}  // namespace ztrqs
