// The console's main window: caption, menu bar, accelerators, the unit map as its client area with the
// trace window on it, the tray icon, hiding and showing, and the close. Every command of the menus,
// the keys, the map and the tray reaches the core's dispatcher through Command.
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "zn/core/console.h"

class QLabel;
class QMenu;
class QMdiSubWindow;
namespace common::gui {
class TrayIcon;
}

namespace zn::zncon {

class UnitListDock;
class UnitMapView;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(core::Console& console, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The trace window, placed at the right edge of the map as it is now laid out; once, after the
  // window was first shown.
  void CreateTraceWindow();

  // Carries out a command as a menu item does; its result (File > Save: 1 when saved).
  int Command(int command);

  // Shown (View > Show) or hidden (View > Hide). Where no tray icon is up (no notification area, or
  // Tools > DelIcon took it down), hiding would leave no way back, so the window is minimised instead.
  void SetShown(bool shown);
  // The trace window shown or hidden, with the check mark of View > Trace Window.
  void SetTraceShown(bool shown);
  // The timeline window shown or hidden (made when first shown), with the check mark of View > Timeline.
  void SetTimelineShown(bool shown);
  // File > Export timeline...: asks for a file and writes the run's record there as a trace; false
  // when nothing was written (cancelled, no run yet, or an error, which a box tells).
  bool ExportTimeline();
  // The same to a path already chosen.
  bool ExportTimelineTo(const std::string& path);

  // The close handling decided to end: the window closes and ended() is emitted.
  void EndNow();
  // The end a signal asks for: as File > Exit, but units still running are left without a question.
  void EndOnSignal();

  UnitMapView* map() const { return map_; }
  QMdiSubWindow* traceWindow() const { return trace_; }
  // nullptr until View > Timeline first shows it.
  QMdiSubWindow* timelineWindow() const { return timeline_; }
  common::gui::TrayIcon* tray() const { return tray_; }
  // The menu bar's action for a command (nullptr for one without a menu item).
  QAction* menuAction(int command) const;
  UnitListDock* unitList() const { return unit_list_; }

  // An error or warning the user was shown: it stays in the status bar for a few seconds, so it is
  // still there to read after its box is gone.
  void ShowProblem(const QString& text);
  // The status bar's connection and per-state counts brought up to date (also done twice a second).
  void RefreshStatus();
  QLabel* connectionLabel() const { return connection_; }
  QLabel* countsLabel() const { return counts_; }
  // File > Recent Projects (filled each time it opens).
  QMenu* recentMenu() const { return recent_; }

 signals:
  void ended();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildMenus();
  void BuildAccelerators();
  void BuildStatusAndUnitList();
  void BuildRecentProjects();
  void BuildAllUnitsItems();
  void BuildTimelineItems();
  // Project > Start All Units, Stop All, Bye All, with their progress in the status bar.
  void AllUnits(int command);
  // The project's path, when it is a new one, goes to the front of File > Recent Projects.
  void NoteRecentProject();
  // Runs a step that may replace the document (New, Open, Close, a recent project): when it does,
  // the record of the run so far belongs to the project that was open, not to the new one.
  void ReplacingDocument(const std::function<void()>& step);
  // The record is of the project on the map (its run, since the document was last replaced).
  bool TimelineIsCurrent() const;

  core::Console& console_;
  UnitMapView* map_ = nullptr;
  QMdiSubWindow* trace_ = nullptr;
  QMdiSubWindow* timeline_ = nullptr;
  bool timeline_placed_ = false;
  // The record's generation when the document was replaced under it, and the name of the project it
  // was the run of (for its export); no value while the record is the open project's.
  std::optional<uint64_t> stale_generation_;
  std::string stale_project_;
  common::gui::TrayIcon* tray_ = nullptr;
  UnitListDock* unit_list_ = nullptr;
  QLabel* connection_ = nullptr;
  QLabel* counts_ = nullptr;
  QMenu* recent_ = nullptr;
  std::string noted_path_;
  std::map<int, QAction*> menu_actions_;
  bool ending_ = false;    // EndNow was called: the next close goes through
  bool in_close_ = false;  // inside closeEvent: EndNow must not close again
};

}  // namespace zn::zncon
