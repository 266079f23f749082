// Runs every suite of the window toolkit in one application.
#include <QApplication>

#include "common/gui/gui_test_support.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failed = 0;
  // The trace window suite wants the process's log still empty, so it goes first.
  failed += RunTraceWindowTests(argc, argv);
  failed += RunTraceScrollStateTests(argc, argv);
  failed += RunScreenWindowTests(argc, argv);
  failed += RunScreenHistoryTests(argc, argv);
  failed += RunTrayIconTests(argc, argv);
  failed += RunPlacementTests(argc, argv);
  return failed == 0 ? 0 : 1;
}
