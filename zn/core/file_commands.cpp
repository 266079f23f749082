// The File commands and the save prompt, as logic over the user interface.
#include "zn/core/file_commands.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/console_defaults.h"
#include "zn/core/edit_commands.h"
#include "zn/core/project_file.h"
#include "zn/core/queue_client.h"
#include "zn/core/save_prompt.h"
#include "zn/core/unit_map.h"
#include "zn/core/window_title.h"

using namespace common;

namespace zn::core {

namespace {

constexpr size_t kChosenPathLength = kProjectPathSize - 1;  // 259
constexpr size_t kChosenTitleLength = 515;

FileChoice CurrentChoice(const Console& c) {
  return FileChoice{FieldText(c.project.path), FieldText(c.project.file_title)};
}

// A chosen path that does not fit the document is refused, not cut: a cut path names another file,
// which the next Save would then write.
bool TakeChoice(Console& c, const std::optional<FileChoice>& choice) {
  if (!choice) return false;
  if (choice->path.empty()) return false;
  if (choice->path.size() > kChosenPathLength) {
    c.ui->MessageBox(kConsoleBoxCaption,
                     "The path is too long (at most " + std::to_string(kChosenPathLength) +
                         " characters):\n" + choice->path + "\nChoose a shorter path.",
                     MsgIcon::kError, MsgButtons::kOk);
    return false;
  }
  const std::string title = choice->file_title.empty() ? FileTitleOf(choice->path) : choice->file_title;
  CopyField(c.project.path, choice->path);
  CopyField(c.project.file_title, std::string_view(title).substr(0, kChosenTitleLength));
  return true;
}

// The part that Close and New share: an untitled, empty project with the defaults.
void ResetToUntitled(Console& c) {
  CopyField(c.project.path, "");
  CopyField(c.project.file_title, "");
  UpdateTitle(c, "");
  c.project.count = 0;
  c.selected_unit = -1;
  ProjectDefaults(c);
  InvalidateMap(c);
  c.project.dirty = 0;
}

// True when the command that asks may go on: the project is clean, or the prompt did not answer Cancel.
bool MayDiscardChanges(Console& c) {
  return !c.project.dirty || SaveChangesPrompt(c) != MsgAnswer::kCancel;
}

// Another document is about to take the place of the registered one: its link ends first, as on the
// close, so no report or screen text of the old project reaches the new one (its units stay registered).
void LeaveQueueServer(Console& c) {
  if (c.queue.connected()) ProjectDisconnect(c);
}

}  // namespace

FileDialogDescription FileDialogInit() {
  return FileDialogDescription{
      {{"Text Files (*.TXT)", "*.txt"}, {"DAT Files (*.DAT)", "*.dat"}, {"All Files (*.*)", "*.*"}}, "txt"};
}

std::string FileTitleOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool ChooseOpenFile(Console& c) {
  const std::optional<FileChoice> choice = c.ui->ChooseOpenFile(CurrentChoice(c));
  // The chooser takes the name of a file that is not there yet: opening it gives an empty project that
  // the next Save writes there, so the user says so first.
  struct stat st {};
  if (choice && !choice->path.empty() && ::stat(choice->path.c_str(), &st) != 0) {
    const std::string text = choice->path + "\nThis file does not exist.\nCreate the file?";
    if (c.ui->MessageBox("Open", text, MsgIcon::kQuestion, MsgButtons::kYesNo) != MsgAnswer::kYes) return false;
  }
  return TakeChoice(c, choice);
}

bool ChooseSaveFile(Console& c) {
  return TakeChoice(c, c.ui->ChooseSaveFile(CurrentChoice(c)));
}

bool ProjectNew(Console& c) {
  TraceLog("new()");
  if (!MayDiscardChanges(c)) return false;
  LeaveQueueServer(c);
  ResetToUntitled(c);
  // The map shows the project label, which the dialog may have changed.
  if (ProjectSettingsDialog(c)) InvalidateMap(c);
  c.project.dirty = 0;
  return true;
}

namespace {

// The project just chosen (its path and title in the document) replaces the one open.
void OpenChosen(Console& c) {
  LeaveQueueServer(c);
  ProjectDefaults(c);
  if (LoadStructure(c.project, c.project.path) != 0) TraceLog("load() error");
  TraceLog("%d units read", c.project.count);
  c.selected_unit = -1;
  CopyField(c.project.file_title, FileTitleOf(FieldText(c.project.path)).substr(0, kOpenedTitleLength));
  UpdateTitle(c, FieldText(c.project.file_title));
  InvalidateMap(c);
  c.project.dirty = 0;
}

}  // namespace

bool ProjectOpen(Console& c) {
  if (!MayDiscardChanges(c)) return false;
  TraceLog("open()");
  if (!ChooseOpenFile(c)) return false;
  OpenChosen(c);
  return true;
}

bool ProjectOpenPath(Console& c, const std::string& path) {
  struct stat st {};
  if (path.empty() || path.size() >= sizeof c.project.path || ::stat(path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    c.ui->MessageBox(kConsoleBoxCaption, path + "\nThis project file is not there any more.", MsgIcon::kError,
                     MsgButtons::kOk);
    return false;
  }
  if (!MayDiscardChanges(c)) return false;
  TraceLog("open()");
  CopyField(c.project.path, path);
  CopyField(c.project.file_title, FileTitleOf(path).substr(0, kOpenedTitleLength));
  OpenChosen(c);
  return true;
}

void RecentProjectsAdd(std::vector<std::string>& recent, const std::string& path, size_t keep) {
  if (path.empty()) return;
  recent.erase(std::remove(recent.begin(), recent.end(), path), recent.end());
  recent.insert(recent.begin(), path);
  if (recent.size() > keep) recent.resize(keep);
}

bool ProjectClose(Console& c) {
  if (!MayDiscardChanges(c)) return false;
  LeaveQueueServer(c);
  ResetToUntitled(c);
  return true;
}

namespace {

// A save that did not happen is told to the user, not only to the trace: the changes are still only
// in the console.
bool Saved(Console& c, const char* old_path, const char* new_path) {
  std::string why;
  if (SaveStructure(old_path, new_path, c.project, &why) != 0) {
    TraceLog("SaveStructure() error");
    c.ui->MessageBox(kConsoleBoxCaption,
                     std::string("Can not save the project to\n") + new_path + "\n" + why +
                         ".\nThe file there is as it was; your changes are kept in the console.",
                     MsgIcon::kError, MsgButtons::kOk);
    return false;
  }
  TraceLog("SaveStructure(%s) done", new_path);
  c.project.dirty = 0;
  return true;
}

}  // namespace

int ProjectSave(Console& c) {
  if (c.project.path[0] == '\0') return ProjectSaveAs(c);
  return Saved(c, c.project.path, c.project.path) ? 1 : 0;
}

int ProjectSaveAs(Console& c) {
  const std::string old_path = FieldText(c.project.path);
  const std::string old_title = FieldText(c.project.file_title);
  if (!ChooseSaveFile(c)) return 0;
  const std::string new_path = FieldText(c.project.path);
  if (!Saved(c, old_path.c_str(), new_path.c_str())) {
    // The document still belongs to the file it came from, which the caption goes on naming.
    CopyField(c.project.path, old_path);
    CopyField(c.project.file_title, old_title);
    return 0;
  }
  UpdateTitle(c, FieldText(c.project.file_title));
  return 1;
}

}  // namespace zn::core
