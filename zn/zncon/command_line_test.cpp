// zncon's command line where no window can be shown: --help prints its text and ends without a display.
#include <QTest>

#include "testkit/process.h"

class CommandLineTest : public QObject {
  Q_OBJECT

 private slots:
  void helpNeedsNoDisplay() {
    testkit::Process::Options options;
    options.env = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    for (const char* flag : {"--help", "-h"}) {
      testkit::Process zncon(testkit::BinPath("zncon"), {flag}, options);
      QVERIFY2(zncon.WaitFor("usage: zncon [--local] [PROJECT_FILE]", 5000).has_value(), flag);
      const std::optional<int> code = zncon.Wait(5000);
      QVERIFY2(code.has_value(), flag);
      QCOMPARE(*code, 0);
    }
  }
};

QTEST_MAIN(CommandLineTest)
#include "command_line_test.moc"
