// runhost95's menu bar (menu 106) and its keys (accelerators 106), as data the main window builds
// its menus and shortcuts from.
#pragma once

#include <vector>

namespace runhost95 {

// A tab in the text separates the key hint, "&" marks the mnemonic.
struct MenuItemSpec {
  const char* text;
  int command;
};

struct MenuPopupSpec {
  const char* title;
  std::vector<MenuItemSpec> items;
};

// File, View, Tools, Help.
const std::vector<MenuPopupSpec>& ServerMenu();

// A key in QKeySequence's portable text and the command it sends.
struct AcceleratorSpec {
  const char* key;
  int command;
};

const std::vector<AcceleratorSpec>& ServerAccelerators();

}  // namespace runhost95
