#include "ztr/ztrqs/dispatch.h"

#include "ztr/ztrqs/barriers.h"
#include "ztr/ztrqs/conn_list.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"
#include "ztr/ztrqs/registry.h"
#include "ztr/ztrqs/roles.h"
#include "ztr/ztrqs/supervision.h"

namespace ztrqs {

namespace {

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
  const CodeRule* rule = RuleOf(code);
  if (rule == nullptr) {
    LogLine(s, "??? Don't know what to do with this one. ???");
    Answer(s, e, MSG_ACK);
    ++s.bad_packets;
    return 0;
  }
  if (!Admit(s, e, msg, *rule)) return 0;
  switch (code) {
    case MSG_REXEC_TRY:
      HandleRexecTry(s, e, msg);
      break;
    case MSG_PROJECT_DEFINITION: {
      int result = RegisterProject(s, e, msg);
      if (result == MSG_PROJECT_EXISTS) {
        Answer(s, e, MSG_PROJECT_EXISTS, &e.PROID, sizeof e.PROID);
      } else if (result != 0) {
        Answer(s, e, static_cast<uint16_t>(result));
        return 1;
      }
      break;
    }
    case MSG_UPDATE_REQUEST:
      UpdateRequest(s, e, msg);
      break;
    case MSG_UNREGISTER_PROJECT:
      UnregisterProject(s, e);
      break;
    case MSG_UNIT_STATE:
      HandleUnitState(s, e, msg);
      break;
    case MSG_UNIT_REGISTER:
      RegisterUnit(s, e, msg);
      break;
    case MSG_UNIT_COMPLETED:
    case MSG_UNIT_PAUSED:
    case MSG_UNIT_STOPPED:
    case MSG_UNIT_AT_BARRIER:
    case MSG_UNIT_SCANF:
      HandleStateReport(s, e, msg);
      break;
    case MSG_BYE:
      HandleBye(s, e, msg);
      break;
    case MSG_PACKET:
      HandlePacketMessage(s, e, msg);
      break;
    case MSG_BROADCAST:
      HandleBroadcast(s, e, msg);
      break;
    case MSG_BARRIER:
      HandleBarrier(s, e, msg);
      break;
    case MSG_RUN:
    case MSG_PAUSE:
    case MSG_STOP:
      HandleCommand(s, e, msg);
      break;
    case MSG_PACKET_REQUEST:
      HandlePacketRequest(s, e, msg);
      break;
    case MSG_UNIT_RUNNING:
      HandleUnitRunning(s, e);
      break;
    case MSG_BARRIER_EXIT:
      HandleBarrierExit(s, e);
      break;
    case MSG_SCREEN_TEXT:
      HandleScreenText(s, e, msg);
      break;
    case MSG_KEY:
      HandleKey(s, e, msg);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace ztrqs
