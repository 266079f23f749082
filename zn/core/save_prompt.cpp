// The save prompt.
#include "zn/core/save_prompt.h"

#include <string>

#include "common/fixed_text.h"
#include "zn/core/command_ids.h"

using namespace common;

namespace zn::core {

MsgAnswer SaveChangesPrompt(Console& c) {
  const std::string title = FieldText(c.project.file_title);
  const std::string text =
      "Save current changes in " + (title.empty() ? std::string("untitled") : title) + "?";
  MsgAnswer answer = c.ui->MessageBox(kConsoleBoxCaption, text, MsgIcon::kQuestion, MsgButtons::kYesNoCancel);
  // Yes is File > Save sent to the main window, whose result says whether the project was written: a
  // save that did not happen (Save As cancelled, a write that failed) must not let the changes go.
  if (answer == MsgAnswer::kYes && c.ui->SendCommand(IDM_FILE_SAVE) == 0) answer = MsgAnswer::kCancel;
  return answer;
}

}  // namespace zn::core
