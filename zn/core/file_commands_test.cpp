#include "zn/core/file_commands.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "testkit/temp_dir.h"
#include "zn/core/commands.h"
#include "zn/core/project_file.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/unit_ops.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

class FileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_.Attach(&c_);
    DispatchCommand(c_, IDM_TOOLS_ADDICON);  // the tip follows the caption only while the icon is up
  }

  std::string PathOf(const std::string& name) const { return temp_.PathOf(name); }
  std::string Write(const std::string& name, const std::string& content) const {
    return temp_.Write(name, content);
  }
  static std::string Read(const std::string& path) { return testkit::ReadFile(path); }

  // A titled project with one unit loaded from p.txt, then changed: a second unit inserted.
  void OpenChangedProject() {
    saved_ = "# kept\r\nP1 0 0 0 qs1 2002 guest 00 \"\"\r\nU1 1 10 20 pc1 1999 guest 00 \"a\"\r\n";
    const std::string path = Write("p.txt", saved_);
    c_.project.dirty = 0;  // what an earlier round left is dropped without a prompt
    ui_.open_choices.push_back(FileChoice{path, "p.txt"});
    ASSERT_EQ(ProjectOpen(c_), 1);
    ASSERT_EQ(c_.project.count, 1);
    ASSERT_EQ(UnitInsert(c_.project), 2);
    c_.project.units[1].unit_id = 2;
    CopyField(c_.project.units[1].name, "U2");
    c_.project.dirty = 1;
    c_.selected_unit = 1;
    ui_.boxes.clear();
    ui_.calls.clear();
  }

  testkit::TempDir temp_{"file-commands"};
  const std::string dir_ = temp_.path();
  std::string saved_;
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(FileCommandsTest, SavePromptAnswersInNewOpenAndClose) {
  enum Command { kNew, kOpen, kClose };
  struct Case {
    Command command;
    MsgAnswer answer;
  };
  const std::string other =
      Write("other.txt", "Q 0 0 0 qs9 2009 guest 00 \"\"\r\nV1 5 0 0 h 1 u 00 \"\"\r\n");
  for (Command command : {kNew, kOpen, kClose}) {
    for (MsgAnswer answer : {MsgAnswer::kYes, MsgAnswer::kNo, MsgAnswer::kCancel}) {
      SCOPED_TRACE(testing::Message() << "command " << command << " answer " << static_cast<int>(answer));
      OpenChangedProject();
      const std::string caption_before = ui_.caption;
      ui_.answers.push_back(answer);
      ui_.open_choices.push_back(FileChoice{other, "other.txt"});
      ui_.settings.push_back(SettingsFields{"NEWP", "qs5", "2005"});

      const int done = command == kNew    ? ProjectNew(c_)
                       : command == kOpen ? ProjectOpen(c_)
                                          : ProjectClose(c_);

      ASSERT_EQ(ui_.boxes.size(), 1u);
      EXPECT_EQ(ui_.boxes[0].caption, "ZN Console");
      EXPECT_EQ(ui_.boxes[0].text, "Save current changes in p.txt?");
      EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kQuestion);
      EXPECT_EQ(ui_.boxes[0].buttons, MsgButtons::kYesNoCancel);

      // Yes writes the changes to the project's file before going on; No and Cancel leave the file.
      if (answer == MsgAnswer::kYes) {
        EXPECT_EQ(Read(PathOf("p.txt")), saved_ + "U2 2 100 100 localhost 1999 guest 00 \"\"\r\n");
      } else {
        EXPECT_EQ(Read(PathOf("p.txt")), saved_);
      }

      if (answer == MsgAnswer::kCancel) {
        EXPECT_EQ(done, 0);
        EXPECT_EQ(c_.project.count, 2);
        EXPECT_EQ(c_.project.dirty, 1);
        EXPECT_EQ(c_.selected_unit, 1);
        EXPECT_EQ(FieldText(c_.project.path), PathOf("p.txt"));
        EXPECT_EQ(ui_.caption, caption_before);
        EXPECT_EQ(ui_.CountCalls("ChooseOpenFile"), 0);
        EXPECT_EQ(ui_.CountCalls("SettingsDialog"), 0);
        ui_.open_choices.clear();
        ui_.settings.clear();
        continue;
      }
      EXPECT_EQ(done, 1);
      EXPECT_EQ(c_.project.dirty, 0);
      EXPECT_EQ(c_.selected_unit, -1);
      switch (command) {
        case kNew:
          EXPECT_EQ(c_.project.count, 0);
          EXPECT_STREQ(c_.project.path, "");
          EXPECT_STREQ(c_.project.name, "NEWP");  // from the settings dialog
          EXPECT_STREQ(c_.project.label, "NEWP\nqs5:2005");
          EXPECT_EQ(ui_.caption, "Zenthra Console - (untitled)");
          ui_.open_choices.clear();
          break;
        case kOpen:
          EXPECT_EQ(c_.project.count, 1);
          EXPECT_STREQ(c_.project.units[0].name, "V1");
          EXPECT_STREQ(c_.project.name, "Q");
          EXPECT_EQ(FieldText(c_.project.path), other);
          EXPECT_STREQ(c_.project.file_title, "other.txt");
          EXPECT_EQ(ui_.caption, "Zenthra Console - other.txt");
          EXPECT_EQ(ui_.tray_tip, "ZTRCon(other.txt)");
          ui_.settings.clear();
          break;
        case kClose:
          EXPECT_EQ(c_.project.count, 0);
          EXPECT_STREQ(c_.project.path, "");
          EXPECT_STREQ(c_.project.file_title, "");
          EXPECT_STREQ(c_.project.name, "NONAME");
          EXPECT_EQ(ui_.caption, "Zenthra Console - (untitled)");
          EXPECT_EQ(ui_.CountCalls("SettingsDialog"), 0);
          ui_.open_choices.clear();
          ui_.settings.clear();
          break;
      }
      EXPECT_GE(ui_.CountCalls("RedrawMap"), 1);
    }
  }
}

TEST_F(FileCommandsTest, CleanProjectIsNotPromptedAndNewClearsTheDirtyFlagAfterTheDialog) {
  ui_.settings.push_back(SettingsFields{"P2", "qs2", "2002"});
  ASSERT_EQ(ProjectNew(c_), 1);
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_STREQ(c_.project.name, "P2");
  EXPECT_EQ(c_.project.dirty, 0);
  EXPECT_TRUE(TraceLogHas("new()"));

  ASSERT_EQ(ProjectNew(c_), 1);  // dialog cancelled: the defaults stay
  EXPECT_STREQ(c_.project.name, "NONAME");
  EXPECT_EQ(c_.project.dirty, 0);
}

TEST_F(FileCommandsTest, YesWhoseSaveFailsOrIsCancelledCountsAsCancel) {
  // Untitled and dirty: Yes runs Save As, whose chooser is cancelled.
  UnitInsert(c_.project);
  c_.project.dirty = 1;
  ui_.answers.push_back(MsgAnswer::kYes);
  EXPECT_EQ(SaveChangesPrompt(c_), MsgAnswer::kCancel);
  EXPECT_EQ(ui_.boxes.back().text, "Save current changes in untitled?");
  EXPECT_EQ(ui_.CountCalls("SendCommand 40006"), 1);  // File > Save, through the main window
  EXPECT_EQ(ui_.CountCalls("ChooseSaveFile"), 1);

  // Close after Yes and a Save As that writes the file goes on to close.
  ui_.answers.push_back(MsgAnswer::kYes);
  ui_.save_choices.push_back(FileChoice{PathOf("saved.txt"), "saved.txt"});
  EXPECT_EQ(ProjectClose(c_), 1);
  EXPECT_EQ(c_.project.count, 0);
  EXPECT_EQ(
      Read(PathOf("saved.txt")),
      "NONAME 0 0 0 localhost 2001 guest 00 \"\"\r\nUNKNOWN 0 100 100 localhost 1999 guest 00 \"\"\r\n");

  // A titled project whose save fails: the error is shown and Close does not go on.
  const std::string content = "P 0 0 0 qs 2001 guest 00 \"\"\r\n";
  std::filesystem::create_directory(PathOf("sub"));
  ui_.open_choices.push_back(FileChoice{Write("sub/x.txt", content), "x.txt"});
  ASSERT_EQ(ProjectOpen(c_), 1);
  std::filesystem::rename(PathOf("sub"), PathOf("gone"));  // its folder went away meanwhile
  c_.project.dirty = 1;
  ui_.boxes.clear();
  ui_.answers.push_back(MsgAnswer::kYes);
  EXPECT_EQ(ProjectClose(c_), 0);
  EXPECT_EQ(FieldText(c_.project.path), PathOf("sub/x.txt"));
  EXPECT_EQ(c_.project.dirty, 1);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_EQ(ui_.boxes[1].icon, MsgIcon::kError);
  EXPECT_EQ(ui_.boxes[1].text, "Can not save the project to\n" + PathOf("sub/x.txt") +
                                   "\nNo such file or directory.\nThe file there is as it was; your changes "
                                   "are kept in the console.");
  EXPECT_EQ(Read(PathOf("gone/x.txt")), content);
}

TEST_F(FileCommandsTest, OpenCancelledInTheChooserChangesNothing) {
  OpenChangedProject();
  const std::string caption = ui_.caption;
  ui_.answers.push_back(MsgAnswer::kNo);
  EXPECT_EQ(ProjectOpen(c_), 0);
  EXPECT_EQ(ui_.CountCalls("ChooseOpenFile " + PathOf("p.txt")), 1);
  EXPECT_EQ(c_.project.count, 2);
  EXPECT_EQ(c_.project.dirty, 1);
  EXPECT_EQ(FieldText(c_.project.path), PathOf("p.txt"));
  EXPECT_EQ(ui_.caption, caption);
}

TEST_F(FileCommandsTest, RecentProjectOpensWithThePromptAndAMissingOneChangesNothing) {
  OpenChangedProject();
  const std::string other =
      Write("other.txt", "Q 0 0 0 qs9 2009 guest 00 \"\"\r\nV1 5 0 0 h 1 u 00 \"\"\r\n");
  // Gone since it was listed: a box, and the changed project stays.
  EXPECT_EQ(ProjectOpenPath(c_, PathOf("gone.txt")), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(c_.project.count, 2);
  EXPECT_EQ(c_.project.dirty, 1);
  // There: the save prompt first (Cancel keeps everything), then the file without the chooser.
  ui_.answers.push_back(MsgAnswer::kCancel);
  EXPECT_EQ(ProjectOpenPath(c_, other), 0);
  EXPECT_EQ(c_.project.count, 2);
  ui_.answers.push_back(MsgAnswer::kNo);
  EXPECT_EQ(ProjectOpenPath(c_, other), 1);
  EXPECT_EQ(ui_.CountCalls("ChooseOpenFile " + PathOf("p.txt")), 0);
  EXPECT_EQ(FieldText(c_.project.path), other);
  EXPECT_EQ(FieldText(c_.project.file_title), "other.txt");
  ASSERT_EQ(c_.project.count, 1);
  EXPECT_EQ(FieldText(c_.project.units[0].name), "V1");
  EXPECT_EQ(c_.project.dirty, 0);
}

TEST(RecentProjects, NewestFirstNoTwiceAtMostFive) {
  std::vector<std::string> recent;
  for (const char* path : {"a", "b", "c", "d", "e", "f"}) RecentProjectsAdd(recent, path);
  EXPECT_EQ(recent, (std::vector<std::string>{"f", "e", "d", "c", "b"}));
  RecentProjectsAdd(recent, "c");
  EXPECT_EQ(recent, (std::vector<std::string>{"c", "f", "e", "d", "b"}));
  RecentProjectsAdd(recent, "");
  EXPECT_EQ(recent.size(), 5u);
}

// The chooser takes a name that is not there yet; the core asks before it opens it, and only a Yes
// goes on.
TEST_F(FileCommandsTest, OpenAsksBeforeItTakesAFileThatDoesNotExist) {
  const std::string existing = Write("here.txt", "H 0 0 0 localhost 2001 guest 00 \"\"\r\n");
  const std::string missing = PathOf("new.txt");
  for (const MsgAnswer answer : {MsgAnswer::kNo, MsgAnswer::kYes}) {
    SCOPED_TRACE(answer == MsgAnswer::kYes ? "Yes" : "No");
    ui_.open_choices.push_back(FileChoice{existing, "here.txt"});
    ASSERT_EQ(ProjectOpen(c_), 1);
    EXPECT_TRUE(ui_.boxes.empty());  // a file that is there is opened without a question

    ui_.open_choices.push_back(FileChoice{missing, "new.txt"});
    ui_.answers.push_back(answer);
    EXPECT_EQ(ProjectOpen(c_), answer == MsgAnswer::kYes ? 1 : 0);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].caption, "Open");
    EXPECT_EQ(ui_.boxes[0].text, missing + "\nThis file does not exist.\nCreate the file?");
    EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kQuestion);
    EXPECT_EQ(ui_.boxes[0].buttons, MsgButtons::kYesNo);
    EXPECT_EQ(FieldText(c_.project.path), answer == MsgAnswer::kYes ? missing : existing);
    EXPECT_EQ(FieldText(c_.project.name), answer == MsgAnswer::kYes ? "NONAME" : "H");
    ui_.boxes.clear();
  }
}

TEST_F(FileCommandsTest, OpenOfAFileThatCannotBeLoadedBindsAnEmptyProjectToIt) {
  const std::string missing = PathOf("new.txt");
  ui_.open_choices.push_back(FileChoice{missing, "new.txt"});
  ui_.answers.push_back(MsgAnswer::kYes);  // "Create the file?"
  ASSERT_EQ(ProjectOpen(c_), 1);
  EXPECT_TRUE(TraceLogHas("load() error"));
  EXPECT_TRUE(TraceLogHas("0 units read"));
  EXPECT_EQ(FieldText(c_.project.path), missing);
  EXPECT_EQ(c_.project.count, 0);
  EXPECT_EQ(c_.project.dirty, 0);
  EXPECT_EQ(ui_.caption, "Zenthra Console - new.txt");

  // The next Save writes it there.
  UnitInsert(c_.project);
  c_.project.dirty = 1;
  EXPECT_EQ(DispatchCommand(c_, IDM_FILE_SAVE), 1);
  EXPECT_TRUE(TraceLogHas("SaveStructure(" + missing + ") done"));
  EXPECT_EQ(c_.project.dirty, 0);
  Project back;
  ASSERT_EQ(LoadStructure(back, missing.c_str()), 0);
  EXPECT_EQ(back.count, 1);
}

TEST_F(FileCommandsTest, SaveAsMovesTheProjectToTheChosenFileWithItsComments) {
  OpenChangedProject();
  ui_.save_choices.push_back(FileChoice{PathOf("copy.dat"), "copy.dat"});
  EXPECT_EQ(ProjectSaveAs(c_), 1);
  EXPECT_EQ(ui_.CountCalls("ChooseSaveFile " + PathOf("p.txt")), 1);
  EXPECT_EQ(Read(PathOf("copy.dat")), saved_ + "U2 2 100 100 localhost 1999 guest 00 \"\"\r\n");
  EXPECT_EQ(Read(PathOf("p.txt")), saved_);
  EXPECT_STREQ(c_.project.file_title, "copy.dat");
  EXPECT_EQ(ui_.caption, "Zenthra Console - copy.dat");
  EXPECT_EQ(c_.project.dirty, 0);

  // Cancelled: nothing saved, result 0.
  c_.project.dirty = 1;
  EXPECT_EQ(ProjectSaveAs(c_), 0);
  EXPECT_EQ(c_.project.dirty, 1);

  // Failed: the box says so, and the project stays bound to the file it came from, and dirty.
  ui_.save_choices.push_back(FileChoice{PathOf("no/bad.txt"), "bad.txt"});
  EXPECT_EQ(DispatchCommand(c_, IDM_FILE_SAVEAS), 0);
  EXPECT_TRUE(ui_.Shown("ZN Console", "Can not save the project to\n" + PathOf("no/bad.txt") +
                                          "\nNo such file or directory.\nThe file there is as it was; your "
                                          "changes are kept in the console."));
  EXPECT_EQ(FieldText(c_.project.path), PathOf("copy.dat"));
  EXPECT_STREQ(c_.project.file_title, "copy.dat");
  EXPECT_EQ(ui_.caption, "Zenthra Console - copy.dat");
  EXPECT_EQ(c_.project.dirty, 1);
}

TEST_F(FileCommandsTest, ChosenPathTooLongForTheDocumentIsRefused) {
  const std::string long_path = dir_ + "/" + std::string(300, 'a') + ".txt";
  ui_.save_choices.push_back(FileChoice{long_path, "x"});
  c_.project.dirty = 1;
  EXPECT_EQ(ProjectSaveAs(c_), 0);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "ZN Console");
  EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kError);
  EXPECT_STREQ(c_.project.path, "");
  EXPECT_EQ(c_.project.dirty, 1);
}

// Runs step in a child with a mount namespace of its own, where a tmpfs with these options lies over
// dir; the child's exit code is step's result. -1 when this host cannot mount one (not root).
int InSmallTmpfs(const std::string& dir, const char* options, const std::function<int()>& step) {
  if (geteuid() != 0) return -1;
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0)
      _exit(99);
    _exit(step());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 98;
  return WEXITSTATUS(status) == 99 ? -1 : WEXITSTATUS(status);
}

TEST_F(FileCommandsTest, AFullDiskOrNoInodesLeftShowTheErrorAndKeepTheFile) {
  const std::string mount_dir = PathOf("small");
  std::filesystem::create_directory(mount_dir);
  struct Case {
    const char* options;
    bool fill_blocks;  // else every inode is taken
  };
  for (const Case& k : {Case{"size=64k,nr_inodes=100", true}, Case{"size=1m,nr_inodes=4", false}}) {
    const int rc = InSmallTmpfs(mount_dir, k.options, [&]() -> int {
      const std::string path = mount_dir + "/p.txt";
      const std::string content = "P 0 0 0 qs 2001 guest 00 \"\"\r\n";
      std::ofstream(path, std::ios::binary) << content;
      // Whatever room is left goes to a filler: blocks, or inodes.
      for (int i = 0; i < 100000; ++i) {
        if (k.fill_blocks) {
          std::ofstream filler(mount_dir + "/filler", std::ios::binary | std::ios::app);
          if (!(filler << std::string(4096, 'f')) || !filler.flush()) break;
        } else if (!std::ofstream(mount_dir + "/f" + std::to_string(i))) {
          break;
        }
      }
      ScriptedUi ui;
      Console c{ui};
      ui.Attach(&c);
      ui.open_choices.push_back(FileChoice{path, "p.txt"});
      if (ProjectOpen(c) != 1 || c.project.count != 0) return 1;
      c.project.server_port = 3000;
      c.project.dirty = 1;
      if (DispatchCommand(c, IDM_FILE_SAVE) != 0) return 2;  // 0: nothing was saved
      if (c.project.dirty != 1) return 3;
      if (!ui.Shown("ZN Console", "Can not save the project to\n" + path +
                                      "\nNo space left on device.\nThe file there is as it was; your "
                                      "changes are kept in the console."))
        return 4;
      if (Read(path) != content) return 5;
      for (const auto& entry : std::filesystem::directory_iterator(mount_dir))
        if (entry.path().filename().string().rfind("p.txt.", 0) == 0) return 6;
      return 0;
    });
    if (rc < 0) GTEST_SKIP() << "a small tmpfs needs root";
    EXPECT_EQ(rc, 0) << k.options
                     << " (1 open, 2 saved, 3 clean, 4 no box, 5 file changed, 6 left a temporary)";
  }
}

TEST(FileDialog, FiltersAndTitles) {
  const FileDialogDescription d = FileDialogInit();
  ASSERT_EQ(d.filters.size(), 3u);
  EXPECT_EQ(d.filters[0].description, "Text Files (*.TXT)");
  EXPECT_EQ(d.filters[0].pattern, "*.txt");
  EXPECT_EQ(d.filters[1].description, "DAT Files (*.DAT)");
  EXPECT_EQ(d.filters[1].pattern, "*.dat");
  EXPECT_EQ(d.filters[2].description, "All Files (*.*)");
  EXPECT_EQ(d.filters[2].pattern, "*.*");
  EXPECT_EQ(d.default_extension, "txt");
  EXPECT_EQ(FileTitleOf("/p/q/demo.txt"), "demo.txt");
  EXPECT_EQ(FileTitleOf("demo"), "demo");
}

}  // namespace
