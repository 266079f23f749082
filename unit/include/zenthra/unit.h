// The unit library: what a Zenthra unit program links to talk to the queue server.
//
// A unit program is started with its own arguments followed by four more: the queue server's
// address, its port, the project name and the unit's name. Unit::Register takes those last four,
// connects and registers; the Unit it gives is the program's one connection to the queue server,
// through which it sends packets to other units, receives theirs, meets them at barriers, prints to
// its screen in the console, reports its state and reads what the user types.
//
// Every call is one or a few request/reply exchanges with the queue server, made in strict turn.
// Waits for the server's reply are bounded (Options::reply_timeout_ms); waits for a packet, a
// barrier's release, a key or a console command last as long as the protocol makes them last.
//
// No call throws. Each returns a Status; StatusText gives a sentence for it.
//
// How the unit reacts to the console:
//   RUN    The unit goes on with what it was doing and reports RUNNING. A RUN that ends a barrier
//          wait is the barrier's release; a unit waiting for keyboard input just keeps waiting.
//   PAUSE  The unit reports PAUSED and stays parked, inside the call that saw the PAUSE, until RUN
//          (it reports RUNNING and the call goes on where it was), STOP or BYE.
//   STOP   The unit reports STOPPED. The call that saw it returns kStopped, and so does every later
//          call; Print and Write still print first. WaitForEnd (or Finish) keeps the stopped unit
//          connected, shown STOPPED, until the console ends it.
//   BYE    The call in progress finishes its exchange with the server and returns kBye, and so does
//          every later call (Print and Write still print first; WaitForEnd returns kOk). The
//          program should end.
// Unit::Finish ends a program's main the usual way for each of these.
// Commands reach a unit while it waits (a receive that has to wait, a barrier, a pause, keyboard
// input, Poll) and, when the server delivers one at another moment, right after the exchange in
// progress: that call then acts on it before it returns. An unsolicited BYE or key that arrives
// while a reply is awaited is kept; it is never taken for the reply. Keys typed while the unit is
// not reading are kept for the next ReadKey or ReadLine.
//
// Errors: kConnectionLost, kTimeout and kProtocolError close the connection; every later call then
// returns kConnectionLost.
//
// Thread safety: a Unit is used by one thread at a time. Distinct Units are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zenthra {

enum class Status : int {
  kOk = 0,
  kNoPacket,        // Receive with Wait::kNoWait: nothing from that source is stored
  kNotStored,       // Send/Broadcast: the server did not store the packet (StoreResult says why)
  kRefused,         // the server refused the registration, or the barrier (its table is full)
  kBadArguments,    // fewer than four trailing arguments, a bad port, an unknown host, a name too long
  kConnectFailed,   // no TCP connection to the queue server could be made
  kConnectionLost,  // the server closed the connection, or the socket failed
  kTimeout,         // the server did not answer in time; the connection has been closed
  kProtocolError,   // the server answered with a message this exchange cannot take; connection closed
  kTooLarge,        // data or text longer than one packet or one barrier name can carry
  kStopped,         // the console stopped the unit
  kBye,             // the console told the unit to end
  kClosed,          // Close() was called
  kNotAllowed,      // the server closed every connection before any answer: it may not allow this host
};

// A short sentence for the status, for messages to the user.
const char* StatusText(Status status);

// Why a packet was not stored; the server carries it in the reply to each send.
enum class StoreResult : int32_t {
  kStored = 0,
  kNoRoom = 1,      // the receiver's store is full
  kNoReceiver = 2,  // no unit has that address
  kNoStore = 3,     // the address is not a unit's
  kBadSource = 4,   // the server did not accept this unit as the sender
  kTooLarge = 5,    // larger than a store can ever hold
};
const char* StoreResultText(StoreResult result);

// Largest payload of one packet, and longest text of one screen message (without its zero byte).
inline constexpr size_t kMaxPacketData = 2032;
inline constexpr size_t kMaxScreenChunk = kMaxPacketData - 1;
// Longest barrier name.
inline constexpr size_t kMaxBarrierName = 11;

// Wanted source meaning "from any unit" (any address whose low byte is 0xFF will do).
inline constexpr uint16_t kAnySource = 0x00FF;

// Option bits of Send.
inline constexpr uint16_t kReplace = 0x0001;  // drop the newest packet still stored from this unit to dst

// The four trailing arguments, and how many arguments the program has of its own.
struct UnitArgs {
  std::string server;  // host name or dotted address of the queue server
  uint16_t port = 0;
  std::string project;  // at most 20 characters
  std::string unit;     // at most 19 characters
  int own_argc = 0;     // argv[0] .. argv[own_argc - 1] are the program's (argv[0] included)
};

// Reads the last four of argc/argv. kBadArguments when there are fewer than four after argv[0],
// the port is not a number 1..65535, or a name is empty or too long.
Status ParseUnitArgs(int argc, const char* const* argv, UnitArgs* out);

struct Options {
  int connect_timeout_ms = 3000;
  // Longest wait for the server's reply to one request. The server may itself wait for its consoles'
  // answers before it replies, so this is well above the server's own bound.
  int reply_timeout_ms = 15000;
  // How long a wait for the server first looks for its message without sleeping, in microseconds,
  // while its messages keep coming that soon (waking a sleeping process costs more than the look).
  // -1 leaves it to the library: kSpinUs where four or more processors are usable, else 0; the
  // environment variable ZENTHRA_UNIT_SPIN_US, when set to a number, overrides that. 0: never.
  int spin_us = -1;
};
inline constexpr int kSpinUs = 100;

// A received packet: who sent it, the address it was sent to, its flags and its data.
struct Packet {
  uint16_t src = 0;
  uint16_t dst = 0;
  uint16_t flags = 0;
  uint16_t len = 0;
  uint8_t data[kMaxPacketData]{};
};

enum class Wait { kBlock, kNoWait };

// What Complete and ReportStopped do after the report.
enum class AfterReport {
  kWaitForEnd,  // stay connected, shown in the reported state, until the console ends the unit
  kReturn,      // return at once; when the program then ends, the console shows the unit GHOST
};

class Unit {
 public:
  // Connects to the queue server named by the last four arguments and registers the unit.
  // On kOk *unit owns the connection. On failure *unit is left empty and the status says what went
  // wrong: kBadArguments, kConnectFailed, kRefused (no such project or unit, or the unit is already
  // connected), kTimeout, kConnectionLost or kProtocolError. A server whose table is full turns the
  // connection away; that is tried again for a few seconds before kConnectionLost is returned.
  static Status Register(int argc, const char* const* argv, std::unique_ptr<Unit>* unit,
                         const Options& options = Options());
  static Status Register(const UnitArgs& args, std::unique_ptr<Unit>* unit,
                         const Options& options = Options());

  ~Unit();  // closes the connection, as Close() does
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // The unit's own address (project id + unit id), its project's id, and the names it registered with.
  uint16_t address() const;
  // The busy wait this connection uses before each sleeping receive, in microseconds (Options).
  int spin_us() const;
  uint16_t project_id() const;
  uint16_t unit_id() const { return address() & 0xFF; }
  const std::string& name() const;
  const std::string& project() const;
  // The address of another unit of the same project.
  uint16_t AddressOf(uint16_t unit_id) const {
    return static_cast<uint16_t>(project_id() | (unit_id & 0xFF));
  }

  bool stopped() const;
  bool bye_received() const;

  // Sends len bytes to the unit at dst. flags may hold kReplace. kOk means the server stored the
  // packet for dst; kNotStored means it did not, and *why (if given) says why. kTooLarge when
  // len > kMaxPacketData (nothing is sent).
  Status Send(uint16_t dst, const void* data, size_t len, uint16_t flags = 0, StoreResult* why = nullptr);

  // Sends len bytes to every other unit of the project. kNotStored when the server reports that some
  // copy was not stored.
  Status Broadcast(const void* data, size_t len, StoreResult* why = nullptr);

  // Takes the oldest stored packet from the unit at from (kAnySource: from anyone). With kBlock the
  // call waits until one arrives; with kNoWait it returns kNoPacket when none is stored.
  // REQUIRES: packet != nullptr.
  Status Receive(uint16_t from, Packet* packet, Wait wait = Wait::kBlock);

  // Acts on a console command waiting for the unit, if there is one, without taking any packet.
  // For a unit that computes for a long time between packets, so that PAUSE, STOP and BYE reach it.
  Status Poll();

  // Prints to the unit's screen in the console, printf-style. Text longer than one message is sent
  // as several; nothing is cut. Lines end with "\n".
  Status Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  Status Write(std::string_view text);

  // State reports. RUNNING does not park the unit.
  Status ReportRunning();
  // Reports PAUSED and stays parked until the console's RUN (kOk), STOP (kStopped) or BYE (kBye).
  Status ReportPaused();
  // Reports STOPPED; later calls behave as after the console's STOP.
  Status ReportStopped(AfterReport after = AfterReport::kWaitForEnd);
  // Reports COMPLETED. With kWaitForEnd the unit stays connected until the console says BYE or the
  // project is unregistered (both give kOk); a RUN, PAUSE or STOP meanwhile is answered by
  // reporting COMPLETED again.
  Status Complete(AfterReport after = AfterReport::kWaitForEnd);
  // Keeps a stopped or completed unit connected until BYE or the end of the connection (kOk).
  Status WaitForEnd();

  // Barriers. Announce names the barrier (at most kMaxBarrierName characters) and its members by
  // unit id; no members means all units of the project. A barrier that already exists in the
  // project is joined as it is. kRefused when the server's barrier table is full.
  Status BarrierAnnounce(std::string_view name, std::span<const uint16_t> members = {});
  // Reports the arrival at the announced barrier and waits until every member has arrived.
  Status BarrierArrive();
  // Withdraws from the announced barrier before arriving, so the others are released without it.
  // Not needed after a release: the server frees the barrier then.
  Status BarrierLeave();
  // Announce and Arrive.
  Status Barrier(std::string_view name, std::span<const uint16_t> members = {});

  // Keyboard input, in the SCANF state. ReadKey gives the next key the user types into the unit's
  // screen; ReadLine collects keys up to Enter (CR or LF, not stored), with backspace, at most
  // max_len characters. Both report RUNNING when they have their input.
  Status ReadKey(int* key);
  Status ReadLine(std::string* line, size_t max_len = 255);

  // The usual end of a unit program's main: after kOk reports COMPLETED and waits for the end,
  // after kStopped waits for the end, after kBye ends at once; any other status is written to
  // stderr. Returns the program's exit code (0, or 1 after an error).
  int Finish(Status last);

  // Closes the connection. Later calls return kClosed. Idempotent.
  void Close();

 private:
  // The connection and everything it keeps, out of the installed header.
  struct Impl;
  explicit Unit(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zenthra
