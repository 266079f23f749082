// The program's icon in the desktop's notification area: its tip, and the clicks on it turned into the
// host's own Hide, Show and Exit commands.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <string>

class QMenu;

namespace common::gui {

// The host's command numbers for the three things the icon can ask of it.
struct TrayCommands {
  int hide;
  int show;
  int exit;
};

// Where the desktop has no notification area (Available() false) nothing is shown, but the present
// flag and the tip follow the calls all the same, so the host behaves alike everywhere.
class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // post_command receives the chosen command later, from the event loop, never inside Notify or a
  // menu click. main_window_visible tells whether the host's main window is shown now.
  TrayIcon(TrayCommands commands, std::function<void(int command)> post_command,
           std::function<bool()> main_window_visible, QObject* parent = nullptr);
  ~TrayIcon() override;

  // Puts the icon up with the tip (nullptr = empty) cut to 63 characters; the icon is present from
  // now on, also when the desktop cannot show it. Returns true.
  bool Add(const QIcon& icon, const std::string* tip);
  // Replaces the tip, cut to 63 characters. False (and nothing done) while no icon is present.
  bool SetTip(const std::string& tip);
  // Takes the icon down; no icon is present afterwards. Returns true.
  bool Delete();

  bool present() const { return present_; }
  // The tip last given to Add or SetTip, as cut.
  QString tip() const { return tip_; }
  // The picture the last Add put up (kept also where there is no notification area).
  QIcon picture() const { return picture_; }
  // Whether the desktop has a notification area that can show the icon.
  bool Available() const;
  // Whether the icon is up in such an area now: a way back to a hidden main window.
  bool Shown() const { return present_ && Available(); }
  // Tests of the hosts' hide rules on a platform without a notification area (offscreen) claim one
  // here; nothing is shown all the same.
  static void ClaimAreaForTests(bool claim);

  // One activation of the icon: a double click posts Hide while the main window is visible, else Show;
  // the context request pops up BuildMenu() at the mouse and posts the chosen item; all else does
  // nothing.
  void Notify(QSystemTrayIcon::ActivationReason reason);

  // The popup as it would be shown now: "Hide", "Show" (the one for the window's current state
  // checked), a separator, "Exit"; each item posts its command when triggered. The caller owns it.
  QMenu* BuildMenu();

 private:
  void Post(int command);

  TrayCommands commands_;
  std::function<void(int)> post_command_;
  std::function<bool()> main_window_visible_;
  bool present_ = false;
  QIcon picture_;
  QString tip_;
  QSystemTrayIcon* icon_ = nullptr;  // owned; only made where the desktop can show it
};

}  // namespace common::gui
