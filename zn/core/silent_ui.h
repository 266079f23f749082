// A user interface that does nothing and chooses nothing: OK to every box, no file, no sheet, no
// window, and a command sent from the core does nothing and gives 0 (so a save prompt's Yes does not
// save). Front ends without a user (znrun) and test fakes override only the calls they care about.
#pragma once

#include <optional>
#include <string>

#include "zn/core/console_ui.h"

namespace zn::core {

class SilentUi : public ConsoleUi {
 public:
  MsgAnswer MessageBox(const std::string&, const std::string&, MsgIcon, MsgButtons) override {
    return MsgAnswer::kOk;
  }
  std::optional<FileChoice> ChooseOpenFile(const FileChoice&) override { return std::nullopt; }
  std::optional<FileChoice> ChooseSaveFile(const FileChoice&) override { return std::nullopt; }
  std::optional<UnitSheetFields> UnitSheet(const UnitSheetFields&) override { return std::nullopt; }
  std::optional<RexecSheetFields> RexecSheet(const RexecSheetFields&) override { return std::nullopt; }
  std::optional<KillSheetFields> KillSheet(const KillSheetFields&) override { return std::nullopt; }
  std::optional<SettingsFields> SettingsDialog(const SettingsFields&) override { return std::nullopt; }
  void AboutBox() override {}
  void RedrawMap() override {}
  void RedrawUnit(int) override {}
  int TrackContextMenu(int, int, const ContextMenuEnabled&) override { return 0; }
  void SetCaption(const std::string&) override {}
  void TrayIconAdd(const std::string&) override {}
  void TrayIconSetTip(const std::string&) override {}
  void TrayIconDelete() override {}
  void ShowMainWindow(bool) override {}
  void ShowTraceWindow(bool) override {}
  void SocketNotifications(int, bool) override {}
  int OpenScreenWindow(int, const std::string&) override { return 0; }
  void RepaintScreenWindow(int) override {}
  void CloseScreenWindow(int) override {}
  void DestroyMainWindow() override {}
  int SendCommand(int) override { return 0; }
};

}  // namespace zn::core
