// The File commands over the project document: New, Open, Close, Save, Save As, and the two file
// choosers; the prompt that offers to save changes comes with them (save_prompt.h). They never touch the
// queue-server connection: a registered project stays connected under its PROID while another file is
// opened.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zn/core/console.h"
#include "zn/core/save_prompt.h"

namespace zn::core {

// What both file choosers show: the filters (the first preselected) and the default extension. The
// open chooser asks before creating a file that does not exist and hides the read-only check box; the
// save chooser asks before overwriting an existing file.
struct FileFilter {
  std::string description;  // "Text Files (*.TXT)"
  std::string pattern;      // "*.txt"
};
struct FileDialogDescription {
  std::vector<FileFilter> filters;
  std::string default_extension;
};
FileDialogDescription FileDialogInit();

// The file name shown in the caption: the path's last component.
std::string FileTitleOf(std::string_view path);
// The most of it a loaded project keeps as its file title.
inline constexpr size_t kOpenedTitleLength = 516;

// The choosers, starting from the project's path and file title; on a choice they write the chosen path
// (259 characters at most) and its file title (515) into the project and return true. A chosen file
// that does not exist is opened only after the "Open" box's Yes to "Create the file?".
bool ChooseOpenFile(Console& c);
bool ChooseSaveFile(Console& c);

// New, Open and Close return true when they were carried out and false when the save prompt (or, for
// Open, the chooser) was cancelled; nothing changes then.
bool ProjectNew(Console& c);
bool ProjectOpen(Console& c);
bool ProjectClose(Console& c);
// File > Recent Projects: Open on a path already known, without the chooser. A path that is no longer
// there is told in a box and nothing changes (false).
bool ProjectOpenPath(Console& c, const std::string& path);

// The recent projects, newest first: path moves to (or enters at) the front, at most `keep` are kept.
void RecentProjectsAdd(std::vector<std::string>& recent, const std::string& path, size_t keep = 5);

// 1 when the project was saved, 0 otherwise (the command's result). Save on an untitled project is
// Save As. A failed Save As leaves the project bound to the new path and dirty.
int ProjectSave(Console& c);
int ProjectSaveAs(Console& c);

}  // namespace zn::core
