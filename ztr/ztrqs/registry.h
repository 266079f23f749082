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

// Results 0 (accepted), MSG_PROJECT_EXISTS, MSG_NO_CONNECTIONS or MSG_TOO_MANY_PROJECTS.
int RegisterProject(Server& s, ConnEntry& console, const Message& msg);
void UpdateRequest(Server& s, ConnEntry& e, const Message& msg);
void UnregisterProject(Server& s, ConnEntry& console);
void RegisterUnit(Server& s, ConnEntry& e, const Message& msg);

}  // namespace ztrqs
