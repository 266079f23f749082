// The rows a unit's screen scrolls off, against the screen's own rules.
#include "common/gui/screen_history.h"

#include <QTest>
#include <cstring>
#include <string>

using namespace common::gui;
using namespace common;

class ScreenHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void keepsWhatScrollsOffInOrderUpToItsLimit() {
    ScreenBuffer screen{};
    ScreenBufferClear(&screen);
    ScreenHistory history;
    auto print = [&](const std::string& text) {
      ScreenBufferAppend(&screen, text.c_str());
      history.Appended(text.c_str(), screen);
    };
    for (int i = 0; i < 25; ++i) print("line " + std::to_string(i) + "\n");
    // 25 line ends from row 0: the last one scrolled "line 0" off.
    QCOMPARE(int(history.rows().size()), 1);
    QCOMPARE(QString::fromStdString(history.rows()[0]), QString("line 0"));
    // A row filled to its last column scrolls too (wrap), a backspace never does.
    print(std::string(80, 'x') + "\b\b");
    QCOMPARE(QString::fromStdString(history.rows()[1]), QString("line 1"));
    QCOMPARE(int(history.rows().size()), 2);
    for (int i = 0; i < 1500; ++i) print("more\n");
    QCOMPARE(history.rows().size(), ScreenHistory::kMaxRows);
    QCOMPARE(QString::fromStdString(history.rows().back()), QString("more"));
  }

  void aLoadedScreenIsTakenOver() {
    ScreenHistory history;
    // A refresh loaded a whole screen, cursor on its last row; the next text follows on from it.
    ScreenBuffer screen{};
    ScreenBufferClear(&screen);
    std::memcpy(screen.cells, "loaded", 6);
    screen.row = kScreenRows - 1;
    history.Appended("", screen);
    ScreenBufferAppend(&screen, "\n");
    history.Appended("\n", screen);
    QCOMPARE(int(history.rows().size()), 1);
    QCOMPARE(QString::fromStdString(history.rows()[0]), QString("loaded"));
  }
};

int RunScreenHistoryTests(int argc, char** argv) {
  ScreenHistoryTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "screen_history_test.moc"
