// The console's user interface on widgets.
#include "zn/zncon/console_view.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QSocketNotifier>
#include <QTimer>

#include "common/fixed_text.h"
#include "common/gui/screen_window.h"
#include "common/gui/tray_icon.h"
#include "common/trace_log.h"
#include "zn/core/commands.h"
#include "zn/core/file_commands.h"
#include "zn/core/queue_client.h"
#include "zn/core/unit_launch.h"
#include "zn/core/unit_screens.h"
#include "zn/zncon/about_dialog.h"
#include "zn/zncon/main_window.h"
#include "zn/zncon/menu_table.h"
#include "zn/zncon/message_box.h"
#include "zn/zncon/resources.h"
#include "zn/zncon/rexec_sheet_dialog.h"
#include "zn/zncon/settings_dialog.h"
#include "zn/zncon/unit_map_view.h"
#include "zn/zncon/unit_sheet_dialog.h"

using namespace common::gui;
using namespace common;
using namespace zn::core;

namespace zn::zncon {

ConsoleView::ConsoleView() = default;

ConsoleView::~ConsoleView() {
  if (notifier_) delete notifier_.data();
  if (launch_notifier_) delete launch_notifier_.data();
}

void ConsoleView::Attach(Console* console, MainWindow* window) {
  console_ = console;
  window_ = window;
  // Units started through srun or ssh are the console's children: their lines and ends go to the
  // trace window as they come.
  launch_notifier_ = new QSocketNotifier(LaunchWatchFd(*console), QSocketNotifier::Read);
  QObject::connect(launch_notifier_.data(), &QSocketNotifier::activated, launch_notifier_.data(),
                   [this] { ServiceLaunches(*console_); });
  window_->map()->setExitReports(&exit_reports_);
}

void ConsoleView::LaunchedUnitEnded(int index, const std::string& unit, int exit_code) {
  ConsoleUi::LaunchedUnitEnded(index, unit, exit_code);
  exit_reports_.Note(FieldText(console_->project.name), unit, LaunchedEndText(exit_code));
}

MsgAnswer ConsoleView::MessageBox(const std::string& caption, const std::string& text, MsgIcon icon,
                                  MsgButtons buttons) {
  if (icon == MsgIcon::kError || icon == MsgIcon::kWarning)
    window_->ShowProblem(QString::fromStdString(caption + ": " + text));
  return ShowMessageBox(window_, caption, text, icon, buttons);
}

// The box comes once the notification has been handled: its own event loop must not run inside the
// socket's handler.
void ConsoleView::DeadlockReported(const std::string& text) {
  if (window_ == nullptr) return;
  MainWindow* window = window_;
  QTimer::singleShot(0, window, [window, text] {
    ShowMessageBox(window, "Deadlock", text + "\n\nThese units can not go on by themselves.",
                   MsgIcon::kWarning, MsgButtons::kOk);
  });
}

std::optional<FileChoice> ConsoleView::ChooseFile(const FileChoice& current, bool save) {
  const FileDialogDescription description = FileDialogInit();
  QStringList filters;
  for (const FileFilter& f : description.filters) {
    // The file system tells case apart; a pattern covers both spellings, and "*.*" means every file.
    QString pattern = QString::fromStdString(f.pattern);
    QString patterns = pattern == "*.*" ? "*" : pattern + " " + pattern.toUpper();
    QString name = QString::fromStdString(f.description);
    name = name.left(name.indexOf('(')).trimmed();
    filters << QString("%1 (%2)").arg(name, patterns);
  }
  QFileDialog dialog(window_, save ? "Save As" : "Open");
  dialog.setObjectName(save ? "SaveChooser" : "OpenChooser");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QString::fromStdString(description.default_extension));
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!current.path.empty()) dialog.selectFile(QString::fromStdString(current.path));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  const QString path = dialog.selectedFiles().first();
  return FileChoice{path.toStdString(), QFileInfo(path).fileName().toStdString()};
}

std::optional<FileChoice> ConsoleView::ChooseOpenFile(const FileChoice& current) {
  return ChooseFile(current, false);
}

std::optional<FileChoice> ConsoleView::ChooseSaveFile(const FileChoice& current) {
  return ChooseFile(current, true);
}

std::optional<UnitSheetFields> ConsoleView::UnitSheet(const UnitSheetFields& initial) {
  return RunUnitSheet(window_, initial, &console_->project, console_->selected_unit);
}

std::optional<RexecSheetFields> ConsoleView::RexecSheet(const RexecSheetFields& initial) {
  return RunRexecSheet(window_, initial);
}

std::optional<KillSheetFields> ConsoleView::KillSheet(const KillSheetFields& initial) {
  return RunKillSheet(window_, initial);
}

std::optional<SettingsFields> ConsoleView::SettingsDialog(const SettingsFields& initial) {
  return RunSettingsDialog(window_, initial, console_->project);
}

void ConsoleView::AboutBox() {
  RunAboutBox(window_);
}

void ConsoleView::RedrawMap() {
  window_->map()->RedrawAll();
  window_->RefreshStatus();
}

void ConsoleView::RedrawUnit(int index) {
  window_->map()->RedrawUnit(index);
}

int ConsoleView::TrackContextMenu(int x, int y, const ContextMenuEnabled& enabled) {
  return window_->map()->TrackContextMenu(x, y, enabled);
}

void ConsoleView::SetCaption(const std::string& caption) {
  window_->setWindowTitle(QString::fromStdString(caption));
}

void ConsoleView::TrayIconAdd(const std::string& tip) {
  TrayIcon* tray = window_->tray();
  tray->Add(ResourceIcon(kSmallProgramIcon), &tip);
  if (!tray->Available() && !told_no_tray_) {
    told_no_tray_ = true;
    TraceLog("no notification area: View > Hide minimises the window");
  }
}

void ConsoleView::TrayIconSetTip(const std::string& tip) {
  window_->tray()->SetTip(tip);
}

void ConsoleView::TrayIconDelete() {
  window_->tray()->Delete();
}

void ConsoleView::ShowMainWindow(bool shown) {
  window_->SetShown(shown);
}

void ConsoleView::ShowTraceWindow(bool shown) {
  window_->SetTraceShown(shown);
}

void ConsoleView::SocketNotifications(int fd, bool on) {
  if (!on) {
    if (notifier_ && notifier_->socket() == fd) notifier_->setEnabled(false);
    return;
  }
  if (!notifier_ || notifier_->socket() != fd) {
    // A new connection may reuse the number of a closed one; its notifier starts afresh.
    if (notifier_) notifier_->deleteLater();
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier_.data(), &QSocketNotifier::activated, notifier_.data(),
                     [this, fd] { OnSocketActivated(fd); });
  }
  notifier_->setEnabled(true);
}

void ConsoleView::OnSocketActivated(int fd) {
  // Level-triggered: off until the core has read what is there and switches notifications on again.
  if (notifier_) notifier_->setEnabled(false);
  if (console_->queue.fd != fd) return;
  // Its handling switches notifications on again; a wake-up with nothing to read does not.
  if (!QueueSocketReady(*console_) && notifier_) notifier_->setEnabled(true);
}

int ConsoleView::OpenScreenWindow(int slot, const std::string& title) {
  if (slot < 0 || slot >= kMaxUnits) return 0;
  const int handle = next_handle_++;
  Screen& screen = screens_[handle];
  screen.slot = slot;
  screen.buffer = console_->screens[slot].buffer.get();
  screen.window = UnitWindowCreate(
      window_->map(), ResourceIcon(kScreenWindowIcon), QString::fromLatin1(title.c_str()), &screen.buffer,
      [this, slot](int character) { ForwardKey(*console_, character, slot); },
      [this, handle] {
        auto it = screens_.find(handle);
        if (it == screens_.end() || it->second.closed) return;
        // Closed by the user: the slot keeps its buffer and may open a window again.
        it->second.closed = true;
        it->second.buffer = nullptr;
        UnitScreenWindowClosed(*console_, it->second.slot);
      });
  if (screen.window == nullptr) {
    screens_.erase(handle);
    return 0;
  }
  screen.window->setObjectName("RSCREEN");
  if (auto* view = qobject_cast<ScreenView*>(screen.window->widget())) {
    QList<QKeySequence> keys;
    for (const AcceleratorSpec& key : ConsoleAccelerators())
      keys << QKeySequence(QString::fromLatin1(key.key));
    view->setAccelerators(keys);
    view->setHistory(&History(slot));
  }
  QObject::connect(screen.window, &QObject::destroyed, [this, handle] { screens_.erase(handle); });
  return handle;
}

const ScreenHistory& ConsoleView::History(int slot) {
  static const ScreenHistory kNone;
  if (slot < 0 || slot >= kMaxUnits) return kNone;
  SlotHistory& h = histories_[static_cast<size_t>(slot)];
  const ScreenBuffer* buffer = console_->screens[slot].buffer.get();
  if (h.source != buffer) {
    h.rows.Clear();
    h.source = buffer;
  }
  return h.rows;
}

void ConsoleView::UnitPrintedText(int index, const char* text) {
  if (index < 0 || index >= kMaxUnits || console_->screens[index].buffer == nullptr) return;
  History(index);  // a new buffer first empties it
  histories_[static_cast<size_t>(index)].rows.Appended(text, *console_->screens[index].buffer);
}

void ConsoleView::RepaintScreenWindow(int handle) {
  auto it = screens_.find(handle);
  if (it == screens_.end() || it->second.closed) return;
  Screen& screen = it->second;
  screen.buffer = console_->screens[screen.slot].buffer.get();
  if (auto* view = qobject_cast<ScreenView*>(screen.window->widget())) view->bufferChanged();
}

void ConsoleView::CloseScreenWindow(int handle) {
  auto it = screens_.find(handle);
  if (it == screens_.end() || it->second.closed) return;
  // The core empties the slot itself and is not told again.
  it->second.closed = true;
  it->second.buffer = nullptr;
  it->second.window->close();
}

QMdiSubWindow* ConsoleView::ScreenWindow(int handle) const {
  auto it = screens_.find(handle);
  return it == screens_.end() || it->second.closed ? nullptr : it->second.window;
}

void ConsoleView::DestroyMainWindow() {
  window_->EndNow();
}

int ConsoleView::SendCommand(int command) {
  return window_->Command(command);
}

}  // namespace zn::zncon
