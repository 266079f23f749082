// The console put together.
#include "zn/zncon/console_app.h"

#include <QCoreApplication>

#include "zn/core/commands.h"
#include "zn/zncon/unit_map_view.h"

using namespace zn::core;

namespace zn::zncon {

ConsoleApp::ConsoleApp() : console_(view_), window_(console_) {
  view_.Attach(&console_, &window_);
}

void ConsoleApp::Start(const std::string& startup_path) {
  window_.show();
  // The trace window is placed by the map's size, which is known once the window is laid out.
  QCoreApplication::sendPostedEvents();
  window_.CreateTraceWindow();
  ConsoleStart(console_, startup_path);
  // The keys of the accelerator table are the map's: it has the keyboard until the user gives it away.
  window_.map()->setFocus(Qt::OtherFocusReason);
}

}  // namespace zn::zncon
