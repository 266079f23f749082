#include "ztr/ztrqs/dispatch.h"

#include "ztr/ztrqs/barriers.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"
#include "ztr/ztrqs/registry.h"
#include "ztr/ztrqs/roles.h"
#include "ztr/ztrqs/supervision.h"

using namespace common;

namespace ztrqs {

namespace {

constexpr uint16_t kRec = kUnitDefinitionSize;

// Every code the server handles: who may send it, what it must carry, and what serves it.
struct Handler {
  uint16_t code;
  CodeRule rule;
  void (*serve)(Server& s, ConnEntry& e, const Message& msg);
};

constexpr Handler kHandlers[] = {
    {MSG_REXEC_TRY, {Role::kConsole, kRec, false}, HandleRexecTry},
    {MSG_PROJECT_DEFINITION, {Role::kNotUnit, 16, false}, HandleProjectDefinition},
    {MSG_UPDATE_REQUEST, {Role::kAny, 1, false}, UpdateRequest},
    {MSG_UNREGISTER_PROJECT, {Role::kConsole, 0, false}, UnregisterProject},
    {MSG_UNIT_STATE, {Role::kConsole, kRec, false}, HandleUnitState},
    {MSG_UNIT_REGISTER, {Role::kUnregistered, 1, false}, RegisterUnit},
    {MSG_UNIT_COMPLETED, {Role::kUnit, 0, false}, HandleStateReport},
    {MSG_BYE, {Role::kConsole, kRec, false}, HandleBye},
    {MSG_PACKET, {Role::kUnit, 0, true}, HandlePacketMessage},
    {MSG_BARRIER, {Role::kUnit, 1, false}, HandleBarrier},
    {MSG_RUN, {Role::kConsole, kRec, false}, HandleCommand},
    {MSG_PACKET_REQUEST, {Role::kUnit, 0, false}, HandlePacketRequest},
    {MSG_PAUSE, {Role::kConsole, kRec, false}, HandleCommand},
    {MSG_UNIT_PAUSED, {Role::kUnit, 0, false}, HandleStateReport},
    {MSG_STOP, {Role::kConsole, kRec, false}, HandleCommand},
    {MSG_UNIT_STOPPED, {Role::kUnit, 0, false}, HandleStateReport},
    {MSG_UNIT_RUNNING, {Role::kUnit, 0, false}, HandleUnitRunning},
    {MSG_UNIT_AT_BARRIER, {Role::kUnit, 0, false}, HandleStateReport},
    {MSG_BARRIER_EXIT, {Role::kUnit, 0, false}, HandleBarrierExit},
    {MSG_SCREEN_TEXT, {Role::kUnit, 1, false}, HandleScreenText},
    {MSG_KEY, {Role::kConsole, 4, false}, HandleKey},
    {MSG_UNIT_SCANF, {Role::kUnit, 0, false}, HandleStateReport},
    {MSG_BROADCAST, {Role::kUnit, 0, true}, HandleBroadcast},
};

// The handler of a code the server handles, or null.
const Handler* HandlerOf(uint16_t code) {
  for (const auto& h : kHandlers) {
    if (h.code == code) return &h;
  }
  return nullptr;
}

// The next step of the exchange the connection is in.
void ContinueExchange(Server& s, ConnEntry& e, const Message& msg) {
  switch (e.exchange.step) {
    case Step::kUnitDefinitions:
      ContinueUnitDefinition(s, e, msg);
      break;
    case Step::kRefreshCount:
    case Step::kRefreshRecord:
    case Step::kRefreshScreen:
      ContinueRefresh(s, e, msg);
      break;
    case Step::kUnitName:
      ContinueUnitName(s, e, msg);
      break;
    case Step::kBarrierList:
      ContinueBarrier(s, e, msg);
      break;
    case Step::kNone:
      break;
  }
}

}  // namespace

void ServeMessage(Server& s, ConnEntry& e, const Message& msg) {
  // A unit that speaks while its request is held did not wait for the reply: it is parked, and
  // what it sent is taken as the answer to MSG_WAIT.
  if (e.held) ReleaseHeld(s, e);
  if (e.owes_answer) {
    TakeOwedAnswer(s, e, msg);
    return;
  }
  BeginResent(e, msg);
  if (e.exchange.step != Step::kNone) {
    TracePrint(s, "recv() %04d bytes OK.\n", static_cast<int>(msg.wire_size()));
    ContinueExchange(s, e, msg);
  } else {
    TracePrint(s, "CONID:%04X sock:%d ReadyToRead->'%s'\n", e.CONID, e.socket, MessageName(msg.header.code));
    HandlePacket(s, e, msg, static_cast<int>(msg.wire_size()));
  }
  // The entry may have been dropped or moved by what it sent.
  if (e.in_use) EndResent(s, e);
}

int HandlePacket(Server& s, ConnEntry& e, const Message& msg, int bytes) {
  const uint16_t code = msg.header.code;
  TraceLine(s, "HandlePacket('%s') %d bytes", MessageName(code), bytes);
  const Handler* handler = HandlerOf(code);
  if (handler == nullptr) {
    LogLine(s, "??? Don't know what to do with this one. ???");
    Answer(s, e, MSG_ACK);
    ++s.bad_packets;
    return 0;
  }
  if (!Admit(s, e, msg, handler->rule)) return 0;
  handler->serve(s, e, msg);
  // A refused registration leaves the console unregistered.
  return code == MSG_PROJECT_DEFINITION && IsUnregistered(e) ? 1 : 0;
}

}  // namespace ztrqs
