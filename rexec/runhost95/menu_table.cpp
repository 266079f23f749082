#include "rexec/runhost95/menu_table.h"

#include "rexec/runhost95/command_ids.h"

using namespace common::gui;

namespace rexec::runhost95 {

const std::vector<MenuPopupSpec>& ServerMenu() {
  static const std::vector<MenuPopupSpec> kMenu = {
      {"&File", {{"&Exit\tF10", IDM_EXIT}}},
      {"View", {{"&Messages\tCtrl+M", IDM_MESSAGES}}},
      {"&Tools", {{"Add Icon", IDM_ADDICON}, {"&Test", IDM_TEST}}},
      {"Help", {{"&About", IDM_ABOUT}}},
  };
  return kMenu;
}

const std::vector<AcceleratorSpec>& ServerAccelerators() {
  static const std::vector<AcceleratorSpec> kKeys = {
      {"Ctrl+M", IDM_MESSAGES},
      {"Ctrl+T", IDM_TEST},
      {"F10", IDM_EXIT},
  };
  return kKeys;
}

}  // namespace rexec::runhost95
