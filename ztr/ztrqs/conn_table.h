// ConnList, the table of everything the server talks to: entries made, found and dropped, and a unit
// program's connection lost while its entry stays.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// The first in-use entry with this CONID, or null.
ConnEntry* FindConn(Server& s, uint16_t conid);
// The same, but only a unit entry.
ConnEntry* FindUnit(Server& s, uint16_t conid);

// ConnListAdd: the first free slot with the given socket, addresses and record (zeros when null),
// or null when the table is full.
ConnEntry* ConnListAdd(Server& s, int socket, uint16_t conid, uint16_t proid,
                       const common::UnitDefinition* record);
// The slots a project being registered was promised for its definitions still to come: another
// project taking them would leave it short of units, with every definition acknowledged.
int SlotsPromised(const Server& s);
// ScreenNew: a cleared screen copy from the start-up pool (null when none is left), and its return.
common::ScreenBuffer* ScreenNew(Server& s);
void ScreenRelease(Server& s, common::ScreenBuffer* screen);

// ConnListDel: drops an entry completely; a unit entry is reported to its consoles as NO ZUZI.
void ConnListDel(Server& s, ConnEntry& e);
// UnitDisconnect: a unit program's connection has gone; the entry stays, without socket, packets
// or screen, GHOST.
void UnitDisconnect(Server& s, ConnEntry& e);
// Handles a connection that has gone: consoles and unregistered connections are dropped, units
// disconnected.
void DropConnection(Server& s, ConnEntry& e);
// Closes the entry's socket and takes it out of the loop's watch.
void CloseSocketOf(Server& s, ConnEntry& e);

// Drops every entry marked dead. Called by the loop between messages, never inside a handler.
void ReapDead(Server& s);

}  // namespace ztrqs
