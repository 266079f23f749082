// runhost95's main window (its object name is the window class "REXEC_WINDOW_CLASS"): caption, menu
// 106 and its keys, the servings table with the trace window over it, and the notification-area icon,
// whose picture says whether the server serves. It starts hidden: the program lives in the
// notification area. Every command of the menu, the keys and the icon goes through Command. The
// serving itself is TrayApp's.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rexec/runhost95/serving_history.h"

class QMdiArea;
class QMdiSubWindow;
namespace common::gui {
class TrayIcon;
}

namespace rexec::runhost95 {

class ServingTable;
class ServingTableModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // has_notification_area says whether the desktop can show the icon
  // (QSystemTrayIcon::isSystemTrayAvailable()); without one the window does not hide, since nothing
  // could show it again. The window shows servings, which must outlive it.
  MainWindow(uint16_t port, bool has_notification_area, ServingHistory& servings, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up after creation: the trace window (green, icon 111), then Add Icon, Messages (the
  // trace window and its check mark go off) and Hide. Once.
  void StartUp();
  // Whether the server serves: the icon's picture says so (faded and struck through while not).
  void SetServing(bool serving);
  bool serving() const { return serving_; }

  // Carries out a command as the menu, a key or the icon sends it.
  void Command(int command);

  // 1 while the main window is shown, as Show and Hide set it.
  bool visibleFlag() const { return visible_; }
  // 1 while the trace window is shown.
  bool messagesFlag() const { return messages_; }
  QMdiArea* area() const { return area_; }
  QMdiSubWindow* traceWindow() const { return trace_; }
  common::gui::TrayIcon* tray() const { return tray_; }
  // The menu bar's action for a command, nullptr for one without a menu item.
  QAction* menuAction(int command) const;
  // The servings the server made, under the trace window.
  ServingTable* servingsTable() const { return servings_table_; }

 signals:
  // The program should end: Exit, or the window was closed. The icon is gone by then.
  void ended();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Keeps the servings table filling the area under its child windows.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildAccelerators();
  void SetShown(bool shown);
  void End();
  void PlaceServingsTable();

  const std::string title_;
  const bool has_notification_area_;
  std::unique_ptr<ServingTableModel> servings_model_;
  QMdiArea* area_ = nullptr;
  QMdiSubWindow* trace_ = nullptr;
  ServingTable* servings_table_ = nullptr;
  common::gui::TrayIcon* tray_ = nullptr;
  bool serving_ = true;  // false while the port could not be taken
  std::map<int, QAction*> menu_actions_;
  bool visible_ = true;
  bool messages_ = true;
  bool ended_ = false;
  bool told_no_tray_ = false;
};

}  // namespace rexec::runhost95
