// The console's command dispatcher, start-up and close handling.
#include "zn/core/commands.h"

#include <cstdio>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/console_defaults.h"
#include "zn/core/edit_commands.h"
#include "zn/core/exit_units.h"
#include "zn/core/file_commands.h"
#include "zn/core/project_file.h"
#include "zn/core/queue_client.h"
#include "zn/core/queue_link.h"
#include "zn/core/rexec_client.h"
#include "zn/core/save_prompt.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_screens.h"
#include "zn/core/window_title.h"

using namespace common;

namespace zn::core {

namespace {

void UnitControl(Console& c, uint16_t code) {
  if (!c.HasSelection()) return;
  SelectUnitNow(c, nullptr, c.selected_unit);
  const UnitDefinition record = OutgoingRecord(c.SelectedUnit());
  if (TimelineMarkKind act{}; TimelineActOfRequest(code, &act)) c.timeline.Mark(c.selected_unit, act);
  // The reply's code says nothing the console needs: the new state comes as a notification.
  SendRequest(c, code, &record, sizeof record);
}

void RegisterCommand(Console& c) {
  if (c.queue.connected()) return;
  TraceLog("IDM_PROJECT_REGISTER:");
  AsyncOff(c);
  const int r = ProjectRegister(c);
  const Project& p = c.project;
  char text[200];
  if (r == 1) {
    ProjectDisconnect(c);
    std::snprintf(text, sizeof text, "Can not establish connection with ZN Queue Server\n%s:%d",
                  FieldText(p.server_host).c_str(), p.server_port);
    c.ui->MessageBox("Register Project", text, MsgIcon::kError, MsgButtons::kOk);
  } else if (r == MSG_PROJECT_EXISTS) {
    MsgAnswer answer = MsgAnswer::kYes;
    if (p.dirty) {
      answer = AskAlreadyRegistered(c);
    } else {
      std::snprintf(text, sizeof text,
                    "Project %s is already registered and active on %s:%d.\nZN Console will download "
                    "information from ZUZI and update your project",
                    FieldText(p.name).c_str(), FieldText(p.server_host).c_str(), p.server_port);
      c.ui->MessageBox("Register Project", text, MsgIcon::kInformation, MsgButtons::kOk);
    }
    if (answer == MsgAnswer::kYes)
      ProjectRefresh(c, "Register Project");
    else
      ProjectDisconnect(c);
  }
  SocketAsyncOn(c);
  InvalidateMap(c);
}

void RefreshCommand(Console& c) {
  ProjectRefresh(c, "Project Refresh");
}

void Wrapped(Console& c, void (*operation)(Console&)) {
  AsyncOff(c);
  operation(c);
  SocketAsyncOn(c);
  InvalidateMap(c);
}

}  // namespace

bool IsConsoleCommand(int command) {
  switch (command) {
    case IDM_ABOUT:
    case IDM_EXIT:
    case IDM_FILE_OPEN:
    case IDM_FILE_SAVE:
    case IDM_FILE_SAVEAS:
    case IDM_FILE_CLOSE:
    case IDM_FILE_NEW:
    case IDM_TOOLS_ADDICON:
    case IDM_TOOLS_DELICON:
    case IDM_VIEW_HIDE:
    case IDM_TOOLS_REXEC:
    case IDM_TOOLS_KILL:
    case IDM_VIEW_SHOW:
    case IDM_TOOLS_TEST:
    case IDM_U_STOP:
    case IDM_U_RUN:
    case IDM_U_PAUSE:
    case IDM_U_PROPER:
    case IDM_VIEW_REFRESH:
    case IDM_EDIT_INSERT:
    case IDM_EDIT_DELETE:
    case IDM_PROJECT_SETTINGS:
    case IDM_PROJECT_REGISTER:
    case IDM_PROJECT_UNREGISTER:
    case IDM_EDIT_NEXT:
    case IDM_VIEW_TRACE:
    case IDM_PROJECT_DISCONNECT:
    case IDM_PROJECT_REFRESH:
    case IDM_U_REXEC:
    case IDM_U_KILL:
    case IDM_U_BYE:
    case IDM_U_VIEW:
      return true;
    default:
      return false;
  }
}

int DispatchCommand(Console& c, int command) {
  switch (command) {
    case IDM_ABOUT:
      c.ui->AboutBox();
      break;
    case IDM_EXIT:
      ConsoleClose(c);
      break;
    case IDM_FILE_OPEN:
      ProjectOpen(c);
      break;
    case IDM_FILE_SAVE:
      return ProjectSave(c) != 0 ? 1 : 0;
    case IDM_FILE_SAVEAS:
      return ProjectSaveAs(c) != 0 ? 1 : 0;
    case IDM_FILE_CLOSE:
      ProjectClose(c);
      break;
    case IDM_FILE_NEW:
      ProjectNew(c);
      break;
    case IDM_TOOLS_ADDICON:
      c.ui->TrayIconAdd(TrayTip(FieldText(c.project.file_title)));
      break;
    case IDM_TOOLS_DELICON:
      c.ui->TrayIconDelete();
      break;
    case IDM_VIEW_HIDE:
      c.ui->ShowMainWindow(false);
      c.shown = false;
      break;
    case IDM_VIEW_SHOW:
      c.ui->ShowMainWindow(true);
      c.shown = true;
      break;
    case IDM_TOOLS_REXEC:
      ToolsRexecCommand(c);
      break;
    case IDM_TOOLS_KILL:
      ToolsKillCommand(c);
      break;
    case IDM_TOOLS_TEST:
      TraceLog("test...%d", c.test_counter++);
      break;
    case IDM_U_RUN:
      UnitControl(c, MSG_RUN);
      break;
    case IDM_U_STOP:
      UnitControl(c, MSG_STOP);
      break;
    case IDM_U_PAUSE:
      UnitControl(c, MSG_PAUSE);
      break;
    case IDM_U_BYE:
      UnitControl(c, MSG_BYE);
      break;
    case IDM_U_PROPER:
      if (c.HasSelection()) UnitProperties(c);
      break;
    case IDM_VIEW_REFRESH:
      TraceLog("refresh");
      InvalidateMap(c);
      break;
    case IDM_EDIT_INSERT:
      EditInsert(c);
      break;
    case IDM_EDIT_DELETE:
      EditDelete(c);
      break;
    case IDM_PROJECT_SETTINGS:
      ProjectSettings(c);  // ends with the repaint of the map, so the new label shows
      break;
    case IDM_PROJECT_REGISTER:
      RegisterCommand(c);
      break;
    case IDM_PROJECT_UNREGISTER:
      TraceLog("IDM_PROJECT_UNREGISTER:");
      Wrapped(c, ProjectUnregister);
      break;
    case IDM_EDIT_NEXT:
      EditNext(c);
      break;
    case IDM_VIEW_TRACE:
      c.trace_shown = !c.trace_shown;
      c.ui->ShowTraceWindow(c.trace_shown);
      break;
    case IDM_PROJECT_DISCONNECT:
      Wrapped(c, ProjectDisconnect);
      break;
    case IDM_PROJECT_REFRESH:
      TraceLog("IDM_PROJECT_REFRESH:");
      Wrapped(c, RefreshCommand);
      break;
    case IDM_U_REXEC:
      UnitRexecCommand(c);
      break;
    case IDM_U_KILL:
      UnitKillCommand(c);
      break;
    case IDM_U_VIEW:
      UnitScreenView(c);
      break;
    default:
      break;
  }
  return 0;
}

void ConsoleStart(Console& c, const std::string& startup_path) {
  UpdateTitle(c, "");
  SetRexecDefaults(c.tools_unit);
  ProjectDefaults(c);
  c.project.count = 0;
  c.project.dirty = 0;

  std::string path = startup_path;
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
  if (!path.empty()) {
    if (path.size() >= sizeof c.project.path) {
      // A cut path would name another file, which a later Save would then write.
      TraceLog("can not read: %s", path.c_str());
    } else {
      CopyField(c.project.path, path);
      CopyField(c.project.file_title, FileTitleOf(path).substr(0, kOpenedTitleLength));
      if (LoadStructure(c.project, c.project.path) != 0) TraceLog("can not read: %s", c.project.path);
      EnsureStackingOrder(c.map, c.project.count);
      UpdateTitle(c, FieldText(c.project.file_title));
    }
  }
  c.selected_unit = -1;
  c.shown = true;

  DispatchCommand(c, IDM_TOOLS_ADDICON);
  DispatchCommand(c, IDM_VIEW_TRACE);
}

bool ConsoleClose(Console& c, LiveUnitsOnClose live_units) {
  if (c.project.dirty && SaveChangesPrompt(c) == MsgAnswer::kCancel) return false;
  const std::vector<int> live = LiveUnits(c);
  c.units_left = static_cast<int>(live.size());
  if (!live.empty() && live_units == LiveUnitsOnClose::kAsk) {
    switch (AskEndLiveUnits(c, live)) {
      case MsgAnswer::kCancel:
        return false;
      case MsgAnswer::kYes:
        c.units_left = EndLiveUnits(c);
        break;
      default:
        break;
    }
  }
  ProjectDisconnect(c);
  c.ui->TrayIconDelete();
  c.ui->DestroyMainWindow();
  c.closed = true;
  return true;
}

void MainWindowChar(Console& c) {
  TraceLog("KEYSTROKE:%03d", ++c.keystroke_counter);
}

}  // namespace zn::core
