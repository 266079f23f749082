// The caption and the tray tip.
#include "zn/core/window_title.h"

namespace zn::core {

namespace {

std::string TitleOrUntitled(const std::string& file_title) {
  return file_title.empty() ? "(untitled)" : file_title;
}

}  // namespace

std::string TrayTip(const std::string& file_title) {
  return "ZTRCon(" + TitleOrUntitled(file_title) + ")";
}

void UpdateTitle(Console& c, const std::string& file_title) {
  c.ui->SetCaption("Zenthra Console - " + TitleOrUntitled(file_title));
  c.ui->TrayIconSetTip(TrayTip(file_title));
}

}  // namespace zn::core
