// runhost95's main window (the class "REXEC_WINDOW_CLASS" of the original): caption, menu 106 and its
// keys, the trace window inside it, the notification-area icon, and the notifiers that hand the
// listening socket's, each waiting connection's and the started processes' readiness to the server. It starts
// hidden: the program lives in the notification area. Every command of the menu, the keys and the icon goes
// through Command.
#pragma once

#include <QMainWindow>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rexec/server/serving_history.h"
#include "rexec/server/trace_log_sink.h"
#include "rexec/server/tray_server.h"

class QMdiArea;
class QMdiSubWindow;
class QSocketNotifier;
class QTimer;
class TrayIcon;

namespace runhost95 {

class ServingTable;
class ServingTableModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // has_notification_area says whether the desktop can show the icon
  // (QSystemTrayIcon::isSystemTrayAvailable()); without one the window does not hide, since nothing
  // could show it again.
  MainWindow(uint16_t port, bool has_notification_area, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up after creation: the trace window (green, icon 111), then Add Icon, Messages (the
  // trace window and its check mark go off) and Hide. Once.
  void StartUp();
  // The server's StartListening, and StopListening when it failed (the program runs on without a
  // listening socket; the log says why). On success the socket's readiness is watched. 0 or 1.
  int StartListening();

  // Carries out a command as the menu, a key or the icon sends it.
  void Command(int command);

  // 1 while the main window is shown, as Show and Hide set it.
  bool visibleFlag() const { return visible_; }
  // 1 while the trace window is shown.
  bool messagesFlag() const { return messages_; }
  QMdiArea* area() const { return area_; }
  QMdiSubWindow* traceWindow() const { return trace_; }
  TrayIcon* tray() const { return tray_; }
  // The menu bar's action for a command, nullptr for one without a menu item.
  QAction* menuAction(int command) const;
  TrayServer& server() { return server_; }
  ServingHistory& servings() { return history_; }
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
  // A connection the server accepted waits for its request: its socket is watched from now on.
  void WatchConnection(int fd);
  void ForgetConnection(int fd);
  // After every serving step: the timer set to the next connection's limit, and the listening
  // socket watched only while the server has room for another connection.
  void ArmServing();
  void PlaceServingsTable();

  const std::string title_;
  const bool has_notification_area_;
  TraceLogSink log_;
  ServingHistory history_;
  std::unique_ptr<ServingTableModel> servings_model_;  // goes before the history it listens to
  TrayServer server_;
  QMdiArea* area_ = nullptr;
  QMdiSubWindow* trace_ = nullptr;
  ServingTable* servings_table_ = nullptr;
  TrayIcon* tray_ = nullptr;
  bool serving_ = true;  // false while the port could not be taken
  QSocketNotifier* accept_notifier_ = nullptr;
  QSocketNotifier* exit_notifier_ = nullptr;
  std::map<int, QSocketNotifier*> connection_notifiers_;  // by socket
  QTimer* connection_timer_ = nullptr;
  std::map<int, QAction*> menu_actions_;
  bool visible_ = true;
  bool messages_ = true;
  bool ended_ = false;
  bool told_no_tray_ = false;
};

}  // namespace runhost95
