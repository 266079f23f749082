// The notification-area icon: tip, double click and popup menu.
#include "common/gui/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QMetaObject>

namespace common::gui {

namespace {

constexpr int kTipCharacters = 63;

bool area_claimed = false;

QString CutTip(const std::string* tip) {
  if (tip == nullptr) return QString();
  return QString::fromStdString(*tip).left(kTipCharacters);
}

}  // namespace

TrayIcon::TrayIcon(TrayCommands commands, std::function<void(int command)> post_command,
                   std::function<bool()> main_window_visible, QObject* parent)
    : QObject(parent),
      commands_(commands),
      post_command_(std::move(post_command)),
      main_window_visible_(std::move(main_window_visible)) {}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::Available() const {
  return area_claimed || QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::ClaimAreaForTests(bool claim) {
  area_claimed = claim;
}

bool TrayIcon::Add(const QIcon& icon, const std::string* tip) {
  tip_ = CutTip(tip);
  picture_ = icon;
  if (icon_ == nullptr && QSystemTrayIcon::isSystemTrayAvailable()) {
    icon_ = new QSystemTrayIcon(this);
    connect(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::Notify);
  }
  if (icon_ != nullptr) {
    icon_->setIcon(icon);
    icon_->setToolTip(tip_);
    icon_->show();
  }
  present_ = true;
  return true;
}

bool TrayIcon::SetTip(const std::string& tip) {
  if (!present_) return false;
  tip_ = CutTip(&tip);
  if (icon_ != nullptr) icon_->setToolTip(tip_);
  return true;
}

bool TrayIcon::Delete() {
  if (icon_ != nullptr) icon_->hide();
  present_ = false;
  return true;
}

void TrayIcon::Notify(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::DoubleClick:
      Post(main_window_visible_() ? commands_.hide : commands_.show);
      break;
    case QSystemTrayIcon::Context: {
      QMenu* menu = BuildMenu();
      // Freed once it closes, after the chosen item (if any) has been posted.
      connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
      menu->popup(QCursor::pos());
      break;
    }
    default:
      break;
  }
}

QMenu* TrayIcon::BuildMenu() {
  const bool visible = main_window_visible_();
  auto* menu = new QMenu;
  auto add = [&](const QString& text, int command, bool checked) {
    QAction* action = menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(checked);
    connect(action, &QAction::triggered, this, [this, command] { Post(command); });
  };
  add(QStringLiteral("Hide"), commands_.hide, !visible);
  add(QStringLiteral("Show"), commands_.show, visible);
  menu->addSeparator();
  QAction* exit = menu->addAction(QStringLiteral("Exit"));
  connect(exit, &QAction::triggered, this, [this] { Post(commands_.exit); });
  return menu;
}

void TrayIcon::Post(int command) {
  QMetaObject::invokeMethod(
      this,
      [this, command] {
        if (post_command_) post_command_(command);
      },
      Qt::QueuedConnection);
}

}  // namespace common::gui
