// What the console's widget tests share: one started console (ConsoleAppFixture), and a driver that
// plays a user's steps against modal dialogs, boxes and menus while the code under test waits in their
// exec() (ModalDriver). Header only, for the tests.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fixed_text.h"
#include "zn/core/command_ids.h"
#include "zn/zncon/console_app.h"
#include "zn/zncon/message_box.h"
#include "zn/zncon/unit_map_view.h"

namespace zn::zncon {

// The console as a test drives it; app-> reaches the ConsoleApp.
class ConsoleAppFixture {
 public:
  // A new console (the one before ended first) started on the project file at path ("" for none),
  // its main window shown. False when the window did not come up.
  [[nodiscard]] bool Start(const std::string& path = "") {
    app_.reset();
    app_ = std::make_unique<ConsoleApp>();
    app_->Start(path);
    return QTest::qWaitForWindowExposed(&app_->window());
  }
  // The main window active and the keyboard on the map, as after the user clicked it: keys are the
  // active window's, and a bare X server without a window manager activates nothing by itself.
  [[nodiscard]] bool Activate() {
    app_->window().activateWindow();
    if (!QTest::qWaitForWindowActive(&app_->window())) return false;
    app_->window().map()->setFocus();
    return QTest::qWaitFor([this] { return app_->window().map()->hasFocus(); }, 2000);
  }
  void reset() { app_.reset(); }
  // Inserts a unit through Edit > Insert, names and places it, gives it a state and redraws the map.
  void AddUnit(const std::string& name, int x, int y, int state) {
    core::Console& c = app_->console();
    app_->window().Command(core::IDM_EDIT_INSERT);
    common::UnitDefinition& u = c.project.units[c.project.count - 1];
    common::CopyField(u.name, name);
    u.pos_x = x;
    u.pos_y = y;
    u.state = static_cast<uint8_t>(state);
    app_->window().Command(core::IDM_VIEW_REFRESH);
  }

  ConsoleApp* operator->() const { return app_.get(); }
  ConsoleApp& operator*() const { return *app_; }

 private:
  std::unique_ptr<ConsoleApp> app_;
};

// Plays steps against the modal widgets: each step waits, bounded, until its widget is there and then
// acts on it. A step that never finds its widget fails the driver and closes every modal widget, so
// the code under test returns and the test can report.
class ModalDriver : public QObject {
 public:
  using Find = std::function<QWidget*()>;
  using Act = std::function<void(QWidget*)>;

  ModalDriver& Then(Find find, Act act) {
    steps_.push_back({std::move(find), std::move(act)});
    return *this;
  }
  // Call before the code that opens the first widget; the steps run from its event loop.
  void Start() {
    QTimer::singleShot(0, this, [this] { Poll(); });
  }
  // Every step ran.
  bool Done() const { return failure_.isEmpty() && next_ == steps_.size(); }
  QString Failure() const { return failure_.isEmpty() ? QStringLiteral("steps left over") : failure_; }

 private:
  static constexpr int kPollMs = 10;
  static constexpr int kMaxPolls = 300;

  void Poll() {
    if (next_ >= steps_.size() || !failure_.isEmpty()) return;
    QWidget* widget = steps_[next_].find();
    if (widget == nullptr) {
      if (++polls_ > kMaxPolls) return Abandon();
      QTimer::singleShot(kPollMs, this, [this] { Poll(); });
      return;
    }
    Act act = steps_[next_].act;
    ++next_;
    polls_ = 0;
    // Scheduled before acting: an action that opens a box waits in that box's exec().
    QTimer::singleShot(kPollMs, this, [this] { Poll(); });
    act(widget);
  }

  void Abandon() {
    QWidget* active = QApplication::activeModalWidget();
    failure_ = QStringLiteral("step %1 found no widget; active: %2")
                   .arg(next_)
                   .arg(active != nullptr ? active->windowTitle() : QStringLiteral("none"));
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    CloseModal(0);
  }

  // Closes the innermost modal widget, then the next once its exec() has let go, a bounded number.
  void CloseModal(int closed) {
    QWidget* active = QApplication::activeModalWidget();
    if (active == nullptr || closed > 10) return;
    if (auto* dialog = qobject_cast<QDialog*>(active))
      dialog->reject();
    else
      active->close();
    QTimer::singleShot(kPollMs, this, [this, closed] { CloseModal(closed + 1); });
  }

  struct Step {
    Find find;
    Act act;
  };
  std::vector<Step> steps_;
  size_t next_ = 0;
  int polls_ = 0;
  QString failure_;
};

// The active modal widget when it is a T.
template <typename T>
ModalDriver::Find Modal() {
  return []() -> QWidget* { return qobject_cast<T*>(QApplication::activeModalWidget()); };
}

// The active modal widget, whatever it is.
inline ModalDriver::Find AnyModal() {
  return []() -> QWidget* { return QApplication::activeModalWidget(); };
}

// The open popup menu.
inline ModalDriver::Find Popup() {
  return []() -> QWidget* { return QApplication::activePopupWidget(); };
}

// The console's own message box (ShowMessageBox), not a box of Qt's own dialogs.
inline ModalDriver::Find Box() {
  return []() -> QWidget* {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->objectName() == QLatin1String(kMessageBoxObjectName) ? box : nullptr;
  };
}

}  // namespace zn::zncon
