// The console's menu bar and accelerators.
#include "zn/zncon/menu_table.h"

#include "zn/core/commands.h"

using namespace common::gui;
using namespace zn::core;

namespace zn::zncon {

const std::vector<MenuPopupSpec>& ConsoleMenu() {
  static const std::vector<MenuPopupSpec> kMenu = {
      {"&File",
       {{"&New\tCtrl+N", IDM_FILE_NEW},
        {"&Open\tCtrl+O", IDM_FILE_OPEN},
        {"&Close", IDM_FILE_CLOSE},
        {"&Save\tCtrl+S", IDM_FILE_SAVE},
        {"Save &As...", IDM_FILE_SAVEAS},
        {"E&xit\tF10", IDM_EXIT}}},
      {"&Edit",
       {{"&Insert\tInsert", IDM_EDIT_INSERT},
        {"&Delete\tDel", IDM_EDIT_DELETE},
        {"&Next\tTab", IDM_EDIT_NEXT}}},
      {"&View",
       {{"&Hide", IDM_VIEW_HIDE}, {"&Refresh", IDM_VIEW_REFRESH}, {"&Trace Window\tCtrl+M", IDM_VIEW_TRACE}}},
      {"&Unit",
       {{"Run", IDM_U_RUN},
        {"Stop", IDM_U_STOP},
        {"Pause", IDM_U_PAUSE},
        {"Bye", IDM_U_BYE},
        {"", 0},
        {"&Rexec", IDM_U_REXEC},
        {"&Kill", IDM_U_KILL},
        {"", 0},
        {"&Properties", IDM_U_PROPER},
        {"&View screen ", IDM_U_VIEW}}},
      {"&Project",
       {{"&Register\tF7", IDM_PROJECT_REGISTER},
        {"&Disconnect\tF8", IDM_PROJECT_DISCONNECT},
        {"Unregister\tF9", IDM_PROJECT_UNREGISTER},
        {"&Settings", IDM_PROJECT_SETTINGS},
        {"&Refresh\tF5", IDM_PROJECT_REFRESH}}},
      {"&Tools",
       {{"AddIcon", IDM_TOOLS_ADDICON},
        {"DelIcon", IDM_TOOLS_DELICON},
        {"&Rexec", IDM_TOOLS_REXEC},
        {"&Kill", IDM_TOOLS_KILL},
        {"Test", IDM_TOOLS_TEST}}},
      {"&Help", {{"About", IDM_ABOUT}}},
  };
  return kMenu;
}

const std::vector<AcceleratorSpec>& ConsoleAccelerators() {
  static const std::vector<AcceleratorSpec> kKeys = {
      {"Alt+?", IDM_ABOUT},           {"Ctrl+M", IDM_VIEW_TRACE},
      {"Ctrl+N", IDM_FILE_NEW},       {"Ctrl+O", IDM_FILE_OPEN},
      {"Ctrl+S", IDM_FILE_SAVE},      {"Ctrl+T", IDM_TOOLS_TEST},
      {"Del", IDM_EDIT_DELETE},       {"F10", IDM_EXIT},
      {"F5", IDM_PROJECT_REFRESH},    {"F7", IDM_PROJECT_REGISTER},
      {"F8", IDM_PROJECT_DISCONNECT}, {"F9", IDM_PROJECT_UNREGISTER},
      {"Ins", IDM_EDIT_INSERT},       {"Tab", IDM_EDIT_NEXT},
      {"Alt+\\", IDM_ABOUT},
  };
  return kKeys;
}

}  // namespace zn::zncon
