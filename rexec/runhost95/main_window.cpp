#include "rexec/runhost95/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>

#include "common/gui/trace_window.h"
#include "common/gui/tray_icon.h"
#include "common/trace_log.h"
#include "rexec/runhost95/about_box.h"
#include "rexec/runhost95/command_ids.h"
#include "rexec/runhost95/command_line.h"
#include "rexec/runhost95/menu_table.h"
#include "rexec/runhost95/resources.h"
#include "rexec/runhost95/serving_table.h"

using namespace common::gui;
using namespace common;

namespace rexec::runhost95 {

namespace {

const QColor kTraceColour(0, 150, 100);

}  // namespace

MainWindow::MainWindow(uint16_t port, bool has_notification_area, ServingHistory& servings, QWidget* parent)
    : QMainWindow(parent), title_(WindowTitle(port)), has_notification_area_(has_notification_area) {
  setObjectName(QStringLiteral("REXEC_WINDOW_CLASS"));  // the design's window class, for tests and tools
  setWindowTitle(QString::fromStdString(title_));
  setWindowIcon(ResourceIcon(kProgramIcon));
  area_ = new QMdiArea(this);
  area_->setBackground(palette().window());
  setCentralWidget(area_);
  // The table lies in the area as the console's map does, the trace window over it at the right.
  servings_model_ = std::make_unique<ServingTableModel>(servings);
  servings_table_ = new ServingTable(servings_model_.get(), area_->viewport());
  servings_table_->lower();
  area_->viewport()->installEventFilter(this);
  BuildMenus();
  BuildAccelerators();
  // The icon's double click and popup deliver their commands from the event loop.
  tray_ = new TrayIcon(
      TrayCommands{IDM_HIDE, IDM_SHOW, IDM_EXIT}, [this](int command) { Command(command); },
      [this] { return visible_; }, this);
  resize(640, 420);
}

MainWindow::~MainWindow() {
  area_->viewport()->removeEventFilter(this);
  if (trace_ != nullptr) trace_->removeEventFilter(this);
  delete servings_table_;
  servings_table_ = nullptr;
}

void MainWindow::BuildMenus() {
  menu_actions_ = BuildMenuBar(menuBar(), ServerMenu(), [this](int command) { Command(command); });
  // Checked as the menu comes; the start-up's Messages takes the mark off with the trace window.
  QAction* messages = menuAction(IDM_MESSAGES);
  messages->setCheckable(true);
  messages->setChecked(true);
  // A checkable action toggles itself when triggered; the mark must follow the flag instead.
  connect(messages, &QAction::triggered, this, [this, messages] { messages->setChecked(messages_); });
}

void MainWindow::BuildAccelerators() {
  // The keys act anywhere in the window: the trace window takes none of its own.
  AddAccelerators(this, ServerAccelerators(), Qt::WindowShortcut, [this](int command) { Command(command); });
}

QAction* MainWindow::menuAction(int command) const {
  auto it = menu_actions_.find(command);
  return it == menu_actions_.end() ? nullptr : it->second;
}

void MainWindow::StartUp() {
  if (trace_ != nullptr) return;
  // The trace window is placed by the area's size, which is known once the window has been shown.
  // It is shown off the screen, so the server does not flash up on the desktop before it hides.
  setAttribute(Qt::WA_DontShowOnScreen, true);
  show();
  QCoreApplication::sendPostedEvents();
  trace_ = TraceWindowCreate(area_, ResourceIcon(kTraceIcon), kTraceColour, true);
  hide();
  setAttribute(Qt::WA_DontShowOnScreen, false);
  trace_->setObjectName(QStringLiteral("MSG_WINDOW_CLASS"));  // the trace window's class, likewise
  trace_->installEventFilter(this);
  Command(IDM_ADDICON);
  Command(IDM_MESSAGES);
  Command(IDM_HIDE);
}

namespace {

// The tray picture while the server cannot serve (its port taken): the usual one faded, struck through
// in red, so the user sees from the notification area that nothing is served.
QIcon NotServingIcon() {
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setOpacity(0.45);
  painter.drawPixmap(0, 0, ResourceIcon(kTrayIcon).pixmap(32, 32));
  painter.setOpacity(1.0);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(200, 0, 0), 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(5, 27, 27, 5);
  return QIcon(picture);
}

}  // namespace

void MainWindow::SetServing(bool serving) {
  if (serving == serving_) return;
  serving_ = serving;
  if (tray_->present()) tray_->Add(serving_ ? ResourceIcon(kTrayIcon) : NotServingIcon(), &title_);
}

void MainWindow::Command(int command) {
  switch (command) {
    case IDM_SHOW:
      visible_ = true;
      SetShown(true);
      break;
    case IDM_HIDE:
      if (!has_notification_area_) {
        if (!told_no_tray_) {
          told_no_tray_ = true;
          TraceLog("no notification area: the window stays shown, File > Exit ends the server");
        }
        visible_ = true;
        SetShown(true);
        break;
      }
      visible_ = false;
      SetShown(false);
      break;
    case IDM_MESSAGES:
      messages_ = !messages_;
      if (QAction* item = menuAction(IDM_MESSAGES)) item->setChecked(messages_);
      TraceWindowShow(trace_, messages_);
      break;
    case IDM_ADDICON:
      tray_->Add(serving_ ? ResourceIcon(kTrayIcon) : NotServingIcon(), &title_);
      break;
    case IDM_EXIT:
      End();
      break;
    case IDM_TEST: {
      const int large = style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, this);
      const int small = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
      TraceLog("SM_CXICON   =%d", large);
      TraceLog("SM_CYICON   =%d", large);
      TraceLog("SM_CXSMICON =%d", small);
      TraceLog("SM_CYSMICON =%d", small);
      break;
    }
    case IDM_ABOUT:
      RunAboutBox(this);
      break;
    default:
      break;
  }
}

void MainWindow::SetShown(bool shown) {
  if (shown) {
    showNormal();
    raise();
    activateWindow();
  } else {
    hide();
  }
}

void MainWindow::End() {
  if (ended_) return;
  ended_ = true;
  tray_->Delete();
  hide();
  emit ended();
}

void MainWindow::PlaceServingsTable() {
  if (servings_table_ == nullptr) return;
  // The table gives way to the trace window while that is shown at the right, as long as it keeps
  // a third of the area; otherwise the trace window lies over it.
  QRect place = area_->viewport()->rect();
  if (trace_ != nullptr && trace_->isVisible() && trace_->geometry().left() >= place.width() / 3)
    place.setRight(trace_->geometry().left() - 1);
  servings_table_->setGeometry(place);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  const bool trace_moved =
      watched == trace_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                            event->type() == QEvent::Move || event->type() == QEvent::Resize);
  if (trace_moved || (watched == area_->viewport() && event->type() == QEvent::Resize)) PlaceServingsTable();
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing the main window ends the program, as Exit does.
  End();
  event->accept();
}

}  // namespace rexec::runhost95
