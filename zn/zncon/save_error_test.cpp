// A save that fails reaches the user as an error box that names the file and the reason.
#include <QAction>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "zn/core/commands.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_servers_testing.h"

using namespace zn::core;
using namespace zn::zncon;

class SaveErrorTest : public QObject {
  Q_OBJECT

 private slots:
  void aFailedSaveShowsTheFileAndTheReasonAndKeepsTheChanges() {
    char pattern[] = "/tmp/zenthra-save-XXXXXX";
    QVERIFY(mkdtemp(pattern) != nullptr);
    const std::string dir = pattern;
    std::filesystem::create_directory(dir + "/sub");
    const std::string path = dir + "/sub/p.txt";
    const std::string content = "p 0 0 0 localhost 2001 guest 00 \"\"\r\n";
    std::ofstream(path, std::ios::binary) << content;

    ConsoleAppFixture app;
    QVERIFY(app.Start(path));
    app->console().project.server_port = 3000;
    app->console().project.dirty = 1;
    std::filesystem::rename(dir + "/sub", dir + "/gone");  // the folder went away meanwhile
    {
      BoxAnswerer boxes;
      app->window().menuAction(IDM_FILE_SAVE)->trigger();
      QCOMPARE(boxes.texts().size(), 1);
      QCOMPARE(boxes.texts()[0], QString::fromStdString("Can not save the project to\n" + path +
                                                        "\nNo such file or directory.\nThe file there is as "
                                                        "it was; your changes are kept in the console."));
    }
    QCOMPARE(app->console().project.dirty, 1);
    std::ifstream in(dir + "/gone/p.txt", std::ios::binary);
    QCOMPARE(std::string(std::istreambuf_iterator<char>(in), {}), content);
    std::filesystem::remove_all(dir);
  }
};

QTEST_MAIN(SaveErrorTest)
#include "save_error_test.moc"
