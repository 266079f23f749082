#include "common/protocol.h"

namespace common {

// Stored in this order (212 before 211); the four trailing entries are empty.
const MessageNameEntry MessageNames[kMessageNameCount] = {
    {0, "unknown message"},
    {200, "ZNCON will try to rexec the unit"},
    {201, "ZNCON executed unit and received PID"},
    {202, "ZNCON failed to execute unit no PID"},
    {203, "Project Definition received"},
    {204, "No connections available"},
    {205, "Too many Projects in ZUZI"},
    {206, "we already have this projectname"},
    {207, "project accepted sending POID"},
    {208, "zncon is sendind unit definition"},
    {209, "Update request"},
    {212, "unregister project"},
    {211, "ping received"},
    {213, "Unit New State"},
    {214, "Unergistering completed"},
    {215, "Unit would like to Register"},
    {216, "Hi unit, this is  your PROID"},
    {220, "Unit Completed his Job"},
    {222, "PACKET"},
    {223, "BARRIER"},
    {225, ">RUN<"},
    {226, "PACKET Request"},
    {229, ">PAUSE<"},
    {231, ">STOP<"},
    {235, "BARIER EXIT"},
    {237, "key pressed"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
};

const char* MessageName(uint16_t code) {
  for (const auto& entry : MessageNames) {
    if (entry.text != nullptr && entry.code == code) return entry.text;
  }
  return MessageNames[0].text;
}

}  // namespace common
