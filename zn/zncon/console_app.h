// The console put together: the core's state, its widget interface and the main window, made in the
// order each needs the other, and started as the program starts.
#pragma once

#include <string>

#include "zn/core/console.h"
#include "zn/zncon/console_view.h"
#include "zn/zncon/main_window.h"

namespace zn::zncon {

class ConsoleApp {
 public:
  ConsoleApp();
  ConsoleApp(const ConsoleApp&) = delete;
  ConsoleApp& operator=(const ConsoleApp&) = delete;

  // Shows the main window, puts the trace window on it, and runs the core's start-up with the project
  // file named by startup_path ("" for none): caption, project, tray icon, trace window hidden.
  void Start(const std::string& startup_path);

  core::Console& console() { return console_; }
  ConsoleView& view() { return view_; }
  MainWindow& window() { return window_; }

 private:
  ConsoleView view_;
  core::Console console_;
  MainWindow window_;
};

}  // namespace zn::zncon
