// The console's menu bar and its keys, as data: the main window builds its menus and shortcuts from
// these tables, and the tests read them back from the real widgets.
#pragma once

#include <vector>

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

// The menu bar in order: File, Edit, View, Unit, Project, Tools, Help.
const std::vector<MenuPopupSpec>& ConsoleMenu();

// One accelerator: a key in QKeySequence's portable text and the command it sends.
struct AcceleratorSpec {
  const char* key;
  int command;
};

// The accelerator table, in its own order (Alt+? and Alt+\ both open About).
const std::vector<AcceleratorSpec>& ConsoleAccelerators();
