// The console's main window.
#include "zn/zncon/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>
#include <cctype>

#include "common/fixed_text.h"
#include "common/gui/trace_window.h"
#include "common/gui/tray_icon.h"
#include "common/trace_log.h"
#include "zn/core/all_units.h"
#include "zn/core/commands.h"
#include "zn/core/file_commands.h"
#include "zn/core/timeline.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_summary.h"
#include "zn/zncon/menu_table.h"
#include "zn/zncon/message_box.h"
#include "zn/zncon/resources.h"
#include "zn/zncon/timeline_window.h"
#include "zn/zncon/unit_list_dock.h"
#include "zn/zncon/unit_map_view.h"

using namespace common::gui;
using namespace common;
using namespace zn::core;

namespace zn::zncon {

MainWindow::MainWindow(Console& console, QWidget* parent) : QMainWindow(parent), console_(console) {
  setObjectName("ZTRConsole");  // the main window's class name: scripts find the window by it
  setWindowTitle("ZTR Console");
  setWindowIcon(ResourceIcon(kProgramIcon));
  map_ = new UnitMapView(
      console_, [this](int command) { return Command(command); }, [this] { MainWindowChar(console_); }, this);
  setCentralWidget(map_);
  BuildMenus();
  BuildAccelerators();
  BuildStatusAndUnitList();
  BuildRecentProjects();
  BuildAllUnitsItems();
  BuildTimelineItems();
  // The tray's menu and double click post their commands: the icon delivers them from the event loop.
  tray_ = new TrayIcon(
      TrayCommands{IDM_VIEW_HIDE, IDM_VIEW_SHOW, IDM_EXIT}, [this](int command) { Command(command); },
      [this] { return console_.shown; }, this);
  // The size the console always had, but never more than the screen it opens on has room for
  // (at 800 x 600 its lower edge was off the screen).
  QSize size(900, 640);
  if (QScreen* screen = this->screen()) {
    // Room for the frame a window manager adds around the window.
    const QRect room = screen->availableGeometry();
    size = size.boundedTo(QSize(room.width() - 16, room.height() - 48));
  }
  resize(size);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildMenus() {
  menu_actions_ = BuildMenuBar(menuBar(), ConsoleMenu(), [this](int command) { Command(command); });
  // Checked as the menu comes; the start-up's first toggle takes the mark off with the window.
  QAction* trace = menuAction(IDM_VIEW_TRACE);
  trace->setCheckable(true);
  trace->setChecked(true);
  // A checkable action toggles itself when triggered; the mark must follow the command instead.
  connect(trace, &QAction::triggered, this, [this, trace] { trace->setChecked(console_.trace_shown); });
}

void MainWindow::BuildAccelerators() {
  // Shortcuts of the map only: a key pressed while a unit screen or the trace window has the focus
  // goes to that window.
  AddAccelerators(map_, ConsoleAccelerators(), Qt::WidgetShortcut, [this](int command) { Command(command); });
  // While the menu bar holds the keyboard (Alt pressed alone), F10 still ends the console.
  // (A shortcut, not an action: an action of the menu bar would be shown as one of its items.)
  auto* exit = new QShortcut(QKeySequence(Qt::Key_F10), menuBar(), nullptr, nullptr, Qt::WidgetShortcut);
  connect(exit, &QShortcut::activated, this, [this] { Command(IDM_EXIT); });
  // A menu left with Esc would keep the keyboard in the menu bar, with no visible cue, until a
  // second Esc: every key of the map would seem dead. The map takes it back as soon as no menu is open.
  for (QAction* top : menuBar()->actions()) {
    if (top->menu() == nullptr) continue;
    connect(top->menu(), &QMenu::aboutToHide, this, [this] {
      QTimer::singleShot(0, this, [this] {
        if (QApplication::activePopupWidget() != nullptr || QApplication::activeModalWidget() != nullptr)
          return;
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || focus == menuBar()) map_->setFocus(Qt::MenuBarFocusReason);
      });
    });
  }
}

void MainWindow::BuildStatusAndUnitList() {
  connection_ = new QLabel(this);
  connection_->setObjectName("StatusConnection");
  counts_ = new QLabel(this);
  counts_->setObjectName("StatusCounts");
  statusBar()->addPermanentWidget(counts_);
  statusBar()->addPermanentWidget(connection_);
  unit_list_ = new UnitListDock(
      console_, [this](int command) { return Command(command); }, this);
  addDockWidget(Qt::BottomDockWidgetArea, unit_list_);
  // A few rows high: the map stays the main thing in the window. Hidden at first, so the map has the
  // room it always had; View > Unit List shows it.
  resizeDocks({unit_list_}, {150}, Qt::Vertical);
  unit_list_->hide();
  // After the items of the menu, so none of them moves: the list can always be brought back.
  if (QAction* trace = menuAction(IDM_VIEW_TRACE)) {
    if (QMenu* view = qobject_cast<QMenu*>(trace->parent())) {
      view->addSeparator();
      QAction* toggle = unit_list_->toggleViewAction();
      toggle->setText("&Unit List");
      view->addAction(toggle);
    }
  }
  auto* tick = new QTimer(this);
  tick->setInterval(500);
  connect(tick, &QTimer::timeout, this, &MainWindow::RefreshStatus);
  tick->start();
  RefreshStatus();
}

namespace {

// The user's own settings of the console (XDG_CONFIG_HOME/Zenthra/zncon.conf).
QSettings ConsoleSettings() {
  return QSettings(QStringLiteral("Zenthra"), QStringLiteral("zncon"));
}

std::vector<std::string> RecentProjects() {
  std::vector<std::string> recent;
  for (const QString& path : ConsoleSettings().value("recent_projects").toStringList())
    recent.push_back(path.toStdString());
  return recent;
}

}  // namespace

void MainWindow::BuildRecentProjects() {
  QAction* exit = menuAction(IDM_EXIT);
  auto* file = exit != nullptr ? qobject_cast<QMenu*>(exit->parent()) : nullptr;
  if (file == nullptr) return;
  // After Exit, so every item of the menu keeps its place.
  file->addSeparator();
  recent_ = file->addMenu("Recent &Projects");
  connect(recent_, &QMenu::aboutToShow, this, [this] {
    recent_->clear();
    const std::vector<std::string> recent = RecentProjects();
    int n = 0;
    for (const std::string& path : recent) {
      const QString text = QString("&%1 %2").arg(++n).arg(QString::fromStdString(path));
      recent_->addAction(text, this, [this, path] {
        ReplacingDocument([this, &path] { ProjectOpenPath(console_, path); });
        NoteRecentProject();
      });
    }
    if (recent.empty()) recent_->addAction("(none)")->setEnabled(false);
  });
}

void MainWindow::NoteRecentProject() {
  const std::string path = FieldText(console_.project.path);
  if (path.empty() || path == noted_path_) return;
  noted_path_ = path;
  std::vector<std::string> recent = RecentProjects();
  RecentProjectsAdd(recent, path);
  QStringList list;
  for (const std::string& p : recent) list << QString::fromStdString(p);
  ConsoleSettings().setValue("recent_projects", list);
}

void MainWindow::RefreshStatus() {
  NoteRecentProject();
  connection_->setText(QString::fromStdString(ConnectionSummary(console_)));
  counts_->setText(QString::fromStdString(StateCounts(console_.project)));
}

void MainWindow::ShowProblem(const QString& text) {
  QString line = text;
  line.replace('\n', ' ');
  statusBar()->showMessage(line.simplified(), 8000);
}

QAction* MainWindow::menuAction(int command) const {
  auto it = menu_actions_.find(command);
  return it == menu_actions_.end() ? nullptr : it->second;
}

void MainWindow::CreateTraceWindow() {
  if (trace_ != nullptr) return;
  trace_ = TraceWindowCreate(map_, ResourceIcon(kTraceWindowIcon), QColor(127, 200, 255), true);
  trace_->setObjectName("MSG_WINDOW_CLASS");
  map_->viewport()->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // The trace window keeps to the right edge and the full height of the map, whatever its size.
  if (event->type() == QEvent::Resize && map_ != nullptr && watched == map_->viewport())
    TraceWindowPlace(trace_);
  if (timeline_ != nullptr && watched == timeline_ &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    if (QAction* action = menuAction(IDM_VIEW_TIMELINE)) action->setChecked(event->type() == QEvent::Show);
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::BuildAllUnitsItems() {
  QAction* refresh = menuAction(IDM_PROJECT_REFRESH);
  auto* project = refresh != nullptr ? qobject_cast<QMenu*>(refresh->parent()) : nullptr;
  if (project == nullptr) return;
  // After the menu's own items, so none of them moves; no keys of their own.
  project->addSeparator();
  const std::pair<const char*, int> items[] = {{"Start All Units", IDM_PROJECT_START_ALL},
                                               {"Stop All", IDM_PROJECT_STOP_ALL},
                                               {"Bye All", IDM_PROJECT_BYE_ALL}};
  for (const auto& item : items) {
    const int command = item.second;
    QAction* action = project->addAction(item.first);
    action->setData(command);
    connect(action, &QAction::triggered, this, [this, command] { Command(command); });
    menu_actions_[command] = action;
  }
}

void MainWindow::AllUnits(int command) {
  const AllUnitsAction action = command == IDM_PROJECT_START_ALL  ? AllUnitsAction::kStart
                                : command == IDM_PROJECT_STOP_ALL ? AllUnitsAction::kStop
                                                                  : AllUnitsAction::kBye;
  const AllUnitsResult r = AllUnitsCommand(console_, action, [this, action](int done, int total) {
    statusBar()->showMessage(QString::fromStdString(AllUnitsProgressText(action, done, total)));
    // Painted now: the starts hold the event loop until the last one is done.
    statusBar()->repaint();
  });
  statusBar()->showMessage(QString::fromStdString(r.summary), 8000);
  RefreshStatus();
}

void MainWindow::BuildTimelineItems() {
  // View > Timeline after the Unit List, File > Export timeline... after Recent Projects: every item
  // already there keeps its place.
  QAction* trace = menuAction(IDM_VIEW_TRACE);
  QAction* exit = menuAction(IDM_EXIT);
  auto* view = trace != nullptr ? qobject_cast<QMenu*>(trace->parent()) : nullptr;
  auto* file = exit != nullptr ? qobject_cast<QMenu*>(exit->parent()) : nullptr;
  if (view == nullptr || file == nullptr) return;
  QAction* timeline = view->addAction("T&imeline");
  timeline->setCheckable(true);
  timeline->setData(IDM_VIEW_TIMELINE);
  // The mark follows the window, not the click (the window's close button hides it too).
  connect(timeline, &QAction::triggered, this, [this, timeline] {
    Command(IDM_VIEW_TIMELINE);
    timeline->setChecked(timeline_ != nullptr && timeline_->isVisible());
  });
  menu_actions_[IDM_VIEW_TIMELINE] = timeline;
  file->addSeparator();
  QAction* export_action = file->addAction("&Export timeline...");
  export_action->setData(IDM_FILE_EXPORT_TIMELINE);
  connect(export_action, &QAction::triggered, this, [this] { Command(IDM_FILE_EXPORT_TIMELINE); });
  menu_actions_[IDM_FILE_EXPORT_TIMELINE] = export_action;
}

void MainWindow::SetTimelineShown(bool shown) {
  if (shown && timeline_ == nullptr) {
    timeline_ = TimelineWindowCreate(map_, console_, ResourceIcon(108),
                                     [this](int unit) { MapSelectUnit(console_, unit); });
    if (auto* view = qobject_cast<TimelineView*>(timeline_->widget()))
      view->setRecordIsCurrent([this] { return TimelineIsCurrent(); });
    // The menu's mark follows the window however it is shown or hidden.
    timeline_->installEventFilter(this);
  }
  if (timeline_ == nullptr) return;
  if (shown && !timeline_placed_) {
    TimelineWindowPlace(timeline_, trace_ != nullptr && trace_->isVisible());
    timeline_placed_ = true;
  }
  // As the trace window: showing it leaves the keyboard where it was.
  QWidget* focus = QApplication::focusWidget();
  timeline_->setVisible(shown);
  if (shown) timeline_->raise();
  if (shown && focus != nullptr && focus->isVisible()) focus->setFocus();
  if (QAction* action = menuAction(IDM_VIEW_TIMELINE)) action->setChecked(shown);
}

bool MainWindow::ExportTimeline() {
  const char* caption = "Export timeline";
  if (!console_.timeline.started()) {
    ShowMessageBox(
        this, caption,
        "There is no run to export yet.\nRegister the project first: its run is recorded from then on.",
        MsgIcon::kInformation, MsgButtons::kOk);
    return false;
  }
  // Beside the project file, named after the project; the file dialog asks before replacing a file.
  // The name comes from the file: only its plain characters go into the offered name, so it never
  // points into another folder.
  std::string project = FieldText(console_.project.name);
  for (char& ch : project)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') ch = '_';
  const QString folder = console_.project.path[0] != '\0'
                             ? QFileInfo(QString::fromLocal8Bit(console_.project.path)).absolutePath()
                             : QDir::currentPath();
  QFileDialog dialog(this, caption);
  dialog.setObjectName("ExportTimelineChooser");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({"Trace files (*.json)", "All files (*)"});
  dialog.setDefaultSuffix("json");
  dialog.selectFile(folder + "/" + QString::fromStdString(project) + "-timeline.json");
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  return ExportTimelineTo(dialog.selectedFiles().first().toStdString());
}

void MainWindow::ReplacingDocument(const std::function<void()>& step) {
  const std::string name = FieldText(console_.project.name), path = FieldText(console_.project.path);
  const uint64_t generation = console_.timeline.generation();
  step();
  // A new registration during the step (none does one now) would be the new project's own run.
  if (console_.timeline.generation() != generation || !TimelineIsCurrent()) return;
  if (FieldText(console_.project.name) == name && FieldText(console_.project.path) == path) return;
  stale_generation_ = generation;
  stale_project_ = name;
}

bool MainWindow::TimelineIsCurrent() const {
  return !stale_generation_ || *stale_generation_ != console_.timeline.generation();
}

bool MainWindow::ExportTimelineTo(const std::string& path) {
  std::string error;
  // The run's own project names the trace, also when another one was opened since.
  const std::string project = TimelineIsCurrent() ? FieldText(console_.project.name) : stale_project_;
  // Written beside the file and renamed over it: a failure leaves what was there.
  if (!WriteTraceFile(console_.timeline, project, path, error)) {
    const std::string text = "The timeline could not be written to " + path + ":\n" + error;
    ShowProblem(QString::fromStdString("Export timeline: " + text));
    ShowMessageBox(this, "Export timeline", text, MsgIcon::kError, MsgButtons::kOk);
    return false;
  }
  TraceLog("timeline written to %s", path.c_str());
  statusBar()->showMessage(QString::fromStdString("Timeline written to " + path), 8000);
  return true;
}

int MainWindow::Command(int command) {
  if (command == IDM_VIEW_TIMELINE) {
    SetTimelineShown(timeline_ == nullptr || !timeline_->isVisible());
    return 0;
  }
  if (command == IDM_FILE_EXPORT_TIMELINE) return ExportTimeline() ? 1 : 0;
  if (command == IDM_PROJECT_START_ALL || command == IDM_PROJECT_STOP_ALL || command == IDM_PROJECT_BYE_ALL) {
    AllUnits(command);
    return 0;
  }
  if (!IsConsoleCommand(command)) return 0;
  int result = 0;
  if (command == IDM_FILE_NEW || command == IDM_FILE_OPEN || command == IDM_FILE_CLOSE)
    ReplacingDocument([this, command, &result] { result = DispatchCommand(console_, command); });
  else
    result = DispatchCommand(console_, command);
  NoteRecentProject();
  return result;
}

void MainWindow::SetShown(bool shown) {
  if (shown) {
    showNormal();
    raise();
    activateWindow();
  } else if (tray_->Shown()) {
    hide();
  } else {
    showMinimized();
  }
}

void MainWindow::SetTraceShown(bool shown) {
  // Showing the trace window must not take the keyboard from where it was: a second Ctrl+M on the map
  // hides it again.
  QWidget* focus = QApplication::focusWidget();
  if (trace_ != nullptr) TraceWindowShow(trace_, shown);
  if (shown && focus != nullptr && focus->isVisible()) focus->setFocus();
  if (QAction* trace = menuAction(IDM_VIEW_TRACE)) trace->setChecked(shown);
}

void MainWindow::EndNow() {
  ending_ = true;
  if (!in_close_) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, &MainWindow::ended, Qt::QueuedConnection);
}

void MainWindow::EndOnSignal() {
  if (ending_) return;
  ConsoleClose(console_, LiveUnitsOnClose::kLeave);  // calls EndNow when it goes ahead
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (ending_) {
    event->accept();
    return;
  }
  in_close_ = true;
  const bool closing = ConsoleClose(console_);  // calls EndNow when it goes ahead
  in_close_ = false;
  if (closing)
    event->accept();
  else
    event->ignore();
}

}  // namespace zn::zncon
