// A main window's menu bar and keys as data, and the two steps that make widgets of them. Both programs
// with a window describe their menus this way, so the tests can read them back from the real widgets.
#pragma once

#include <Qt>
#include <functional>
#include <map>
#include <vector>

class QAction;
class QMenuBar;
class QWidget;

namespace common::gui {

// One menu item; command 0 is a separator. A tab in the text separates the key hint, "&" marks the
// mnemonic.
struct MenuItemSpec {
  const char* text;
  int command;
};

struct MenuPopupSpec {
  const char* title;
  std::vector<MenuItemSpec> items;
};

// One accelerator: a key in QKeySequence's portable text and the command it sends.
struct AcceleratorSpec {
  const char* key;
  int command;
};

// Adds the popups to bar; each item carries its command as data and calls on_command when chosen. The
// text after a tab is only shown (the keys are the accelerators). Returns the actions by command.
std::map<int, QAction*> BuildMenuBar(QMenuBar* bar, const std::vector<MenuPopupSpec>& menu,
                                     const std::function<void(int)>& on_command);

// Adds one action per key to owner, active in the given shortcut context, calling on_command.
void AddAccelerators(QWidget* owner, const std::vector<AcceleratorSpec>& keys, Qt::ShortcutContext context,
                     const std::function<void(int)>& on_command);

}  // namespace common::gui
