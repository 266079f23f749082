// Everything the console holds for its whole run, in one place: the document, the selection, the map
// model, the queue-server connection, the unit screens, the tools unit and the user interface.
#pragma once

#include <cstdint>
#include <memory>

#include "common/screen_buffer.h"
#include "common/unit_definition.h"
#include "zn/core/console_ui.h"
#include "zn/core/port_override.h"
#include "zn/core/project.h"
#include "zn/core/timeline.h"
#include "zn/core/unit_map_state.h"

namespace common {
struct Message;
}

namespace zn::core {

inline constexpr int kMaxUnits = 30;

struct Console;
class ConsoleLaunchers;  // unit_launch.cpp

// What the queue-server link (queue_link.h) does with what it meets on the socket while it serves a
// request. It knows the protocol, not what a notification means to the console: that is the queue
// client's, which puts its events on the connection when it registers (queue_client.h).
struct QueueLinkEvents {
  // A notification that was waiting before a request went out: applied and answered.
  void (*answer)(Console& c, const common::Message& msg);
  // A notification read where the reply was expected: the server took the request as its answer, so it
  // is applied, not answered, and the request goes out again.
  void (*apply_crossed)(Console& c, const common::Message& msg);
  // The connection closed, broke or fell silent while the link waited on it; error is the socket's.
  void (*lost)(Console& c, int error);
};

// The one connection to the queue server. fd -1 = not connected.
struct QueueConnection {
  int fd = -1;
  uint16_t proid = 0;                   // from the last registration; src of every request
  char address_text[20] = "localhost";  // dotted address as last resolved; handed to started units
  char project_name[12] = "";           // the name the connection registered or attached to
  // None: the link answers a notification as the protocol asks and applies nothing, and closes a
  // connection it finds lost.
  const QueueLinkEvents* events = nullptr;
  bool connected() const { return fd >= 0; }
};

// One slot of the screen table; slot i belongs to the unit at index i.
struct UnitScreen {
  int unit_index = 0;
  int window = 0;                        // handle from ConsoleUi::OpenScreenWindow, 0 = none
  std::unique_ptr<common::ScreenBuffer> buffer;  // owned by the slot; none until registered
};

// The working record of the two remote-execute sheets.
struct RexecParams {
  uint16_t port = 0;
  char host[20] = {};
  char user[20] = {};
  char password[15] = {};
  char command_line[255] = {};
  uint32_t process_token = 0;
  int32_t confirmed = 0;
};

struct Console {
  explicit Console(ConsoleUi& user_interface) : ui(&user_interface) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Project project;
  int selected_unit = -1;  // index into project.units; -1 = none
  UnitMap map;             // stacking order, drag state (unit_map.h)
  QueueConnection queue;
  UnitScreen screens[kMaxUnits];
  common::UnitDefinition tools_unit{};  // Tools > Rexec / Kill; never saved
  RexecParams rexec_params;
  ConsoleUi* ui;
  PortOverride ports;  // the servers of a --local run, on ports of their own
  // The srun and ssh launchers (unit_launch.h), made on first use; shared only so that the type can
  // stay unknown here.
  std::shared_ptr<ConsoleLaunchers> launchers;
  Timeline timeline;  // the run's states, acts and ends since the last registration (timeline.h)

  bool shown = true;        // main window shown (tray menu's check)
  bool trace_shown = true;  // trace window; start-up toggles it off
  int test_counter = 0;
  int keystroke_counter = 0;
  bool closed = false;  // the close handling ended the program
  int units_left = 0;   // after the close: units whose programs it left running

  bool HasSelection() const { return selected_unit >= 0 && selected_unit < project.count; }
  common::UnitDefinition& SelectedUnit() { return project.units[selected_unit]; }
};

// The port the console connects to the queue server on, and hands to the units it starts.
uint16_t HubPort(const Console& c);
// The port of the remote-execute server that starts and kills the unit (a unit of the project; the
// tools unit keeps its own).
uint16_t RexecPort(const Console& c, const common::UnitDefinition& unit);

}  // namespace zn::core
