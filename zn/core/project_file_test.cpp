#include "zn/core/project_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "platform/file_lock.h"
#include "testkit/temp_dir.h"
#include "zn/core/unit_ops.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

constexpr char kDefaultsHeader[] = "NONAME 0 0 0 localhost 2001 guest 00 \"\"";

UnitDefinition MakeUnit(const char* name, int id, int x, int y, const char* host, int port, const char* user,
                        const char* password, const char* command) {
  UnitDefinition u;
  UnitInit(u);
  CopyField(u.name, name);
  u.unit_id = static_cast<uint16_t>(id);
  u.pos_x = x;
  u.pos_y = y;
  CopyField(u.host, host);
  u.port = static_cast<uint16_t>(port);
  CopyField(u.user, user);
  CopyField(u.password, password);
  CopyField(u.command_line, command);
  return u;
}

// The nine fields the file carries, and the defaults every loaded unit has in the others.
void ExpectSameFileFields(const UnitDefinition& got, const UnitDefinition& want) {
  EXPECT_EQ(FieldText(got.name), FieldText(want.name));
  EXPECT_EQ(got.unit_id, want.unit_id);
  EXPECT_EQ(got.pos_x, want.pos_x);
  EXPECT_EQ(got.pos_y, want.pos_y);
  EXPECT_EQ(FieldText(got.host), FieldText(want.host));
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(FieldText(got.user), FieldText(want.user));
  EXPECT_EQ(FieldText(got.password), FieldText(want.password));
  EXPECT_EQ(FieldText(got.command_line), FieldText(want.command_line));
  EXPECT_EQ(got.state, UNIT_NO_SERVER);
  EXPECT_EQ(got.start_timeout, 5);
  EXPECT_EQ(got.process_handle, 0u);
  EXPECT_EQ(got.highlighted, 0);
}

class ProjectFileTest : public ::testing::Test {
 protected:
  std::string PathOf(const std::string& name) const { return temp_.PathOf(name); }
  std::string Write(const std::string& name, const std::string& content) const {
    return temp_.Write(name, content);
  }
  static std::string Read(const std::string& path) { return testkit::ReadFile(path); }
  static std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
      lines.push_back(content.substr(start, end - start));
    }
    EXPECT_EQ(start, content.size()) << "every written line ends in CR LF";
    return lines;
  }

  testkit::TempDir temp_{"project-file"};
  const std::string dir_ = temp_.path();
};

TEST_F(ProjectFileTest, DefaultsWriteOneHeaderLineAndLoadBackEmpty) {
  Project p;
  ProjectDefaults(p);
  const std::string path = PathOf("empty.txt");
  ASSERT_EQ(SaveStructure("", path.c_str(), p), 0);
  EXPECT_EQ(Read(path), std::string(kDefaultsHeader) + "\r\n");

  Project loaded;
  loaded.count = 7;
  CopyField(loaded.name, "OTHER");
  ASSERT_EQ(LoadStructure(loaded, path.c_str()), 0);
  EXPECT_EQ(loaded.count, 0);
  EXPECT_STREQ(loaded.name, "NONAME");
  EXPECT_STREQ(loaded.server_host, "localhost");
  EXPECT_EQ(loaded.server_port, 2001);
  EXPECT_STREQ(loaded.label, "NONAME\nlocalhost:2001");
  EXPECT_TRUE(TraceLogHas("LoadStructure(" + path + ")"));
}

TEST(ProjectFileLine, UnitLineAndItsReadBack) {
  const UnitDefinition u = MakeUnit("U1", 3, 250, 120, "pc7", 1999, "guest", "abc", "sim.exe -v");
  const std::string line = FormatUnitLine(u);
  EXPECT_EQ(line, "U1 3 250 120 pc7 1999 guest 61626300 \"sim.exe -v\"");

  UnitDefinition back;
  UnitInit(back);
  ASSERT_EQ(ParseUnitLine(line, back), 9);
  ExpectSameFileFields(back, u);
}

TEST(ProjectFileLine, PasswordsUpToTheFieldRoundTrip) {
  struct Case {
    const char* password;
    size_t digits;
  };
  for (const Case& c :
       {Case{"", 2}, Case{"abcdefghijklm", 28}, Case{"abcdefghijklmn", 30}, Case{"\x01\x7f\x80\xff", 10}}) {
    SCOPED_TRACE(c.password);
    const UnitDefinition u = MakeUnit("U", 1, 0, 0, "h", 1, "u", c.password, "");
    const std::string line = FormatUnitLine(u);
    EXPECT_EQ(HexEncode(c.password).size(), c.digits);
    EXPECT_NE(line.find(" " + HexEncode(c.password) + " "), std::string::npos);
    UnitDefinition back;
    UnitInit(back);
    ASSERT_EQ(ParseUnitLine(line, back), 9);
    EXPECT_EQ(FieldText(back.password), c.password);
  }
}

TEST(ProjectFileLine, HexEncodingOfBytesAndItsDecodingRules) {
  EXPECT_EQ(HexEncode(""), "00");
  EXPECT_EQ(HexEncode("abc"), "61626300");
  EXPECT_EQ(HexEncode("\xff\x0a"), "FF0A00");

  struct Case {
    const char* digits;
    const char* text;
  };
  const Case cases[] = {
      {"", ""},         {"00", ""},      {"61626300", "abc"}, {"616263", "abc"},    // no terminator
      {"6a6B00", "jk"}, {"610062", "a"}, {"6", "\x06"},       {"61626", "ab\x06"},  // final digit alone
      {"6162G3", "ab"}, {"zz", ""},      {"61 62", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(HexDecode(c.digits), c.text) << c.digits;
}

TEST(ProjectFileLine, FieldsAreReadAsTheScanReadsThem) {
  struct Case {
    const char* line;
    int fields;
    uint16_t id;
    uint16_t port;
    const char* command;
  };
  const Case cases[] = {
      {"", 0, 0, 1999, ""},
      {"   \t ", 0, 0, 1999, ""},
      {"U1", 1, 0, 1999, ""},
      {"U1 x 1 2", 1, 0, 1999, ""},
      {"U1 3 4 5 h 6 u", 7, 3, 6, ""},
      {"U1 3 4 5 h 6 u 00", 8, 3, 6, ""},                // no double quote: not a record
      {"U1 3 4 5 h 70000 u 00 \"x\"", 9, 3, 4464, "x"},  // low 16 bits of the port
      {"U1 65539 4 5 h 1 u 00 \"\"", 9, 3, 1, ""},       // and of the unit ID
      {"U1 -1 4 5 h 1 u 00 \"\"", 9, 65535, 1, ""},
      {"  \tU1\t3  4 5 h\t\t1 u 00\"a b\"", 9, 3, 1, "a b"},  // any blanks separate
      {"U1 3 4 5 h 1 u 00 \"one \"two\"", 9, 3, 1, "one "},   // ends at the next quote
      {"U1 3 4 5 h 1 u 00 \"open to the end ", 9, 3, 1, "open to the end "},
      {"U1 12ab 4 5 h 1 u 00 \"\"", 2, 12, 1999, ""},  // a number stops at the letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    UnitDefinition u;
    UnitInit(u);
    EXPECT_EQ(ParseUnitLine(c.line, u), c.fields);
    EXPECT_EQ(u.unit_id, c.id);
    EXPECT_EQ(u.port, c.port);
    EXPECT_EQ(FieldText(u.command_line), c.command);
  }
}

TEST(ProjectFileLine, ReplaceExtensionWorksAfterTheLastSlash) {
  struct Case {
    const char* path;
    const char* out;
  };
  for (const Case& c : {Case{"/p/demo.txt", "/p/demo.TMP"}, Case{"/p.d/demo", "/p.d/demo.TMP"},
                        Case{"demo.a.b", "demo.a.TMP"}, Case{"demo", "demo.TMP"}, Case{"/p/.rc", "/p/.TMP"},
                        Case{"", ".TMP"}}) {
    EXPECT_EQ(ReplaceExtension(c.path, ".TMP"), c.out) << c.path;
  }
}

TEST_F(ProjectFileTest, LinesEndAtLfWithEveryCrDropped) {
  const std::string body = "U1 1 2 3 h 4 u 00 \"a\"";
  for (const std::string& content : {
           "#c\r\nNONAME 0 0 0 qs 2001 guest 00 \"\"\r\n" + body + "\r\n\r\n",
           "#c\nNONAME 0 0 0 qs 2001 guest 00 \"\"\n" + body + "\n\n",
           "#c\nNONAME 0 0 0 qs 2001 guest 00 \"\"\r\r\n" + body,  // last line without LF
           "#c\nNONAME 0 0 0 qs 2001 gu\rest 00 \"\"\n" + body + "\r",
       }) {
    const std::string path = Write("endings.txt", content);
    Project p;
    ASSERT_EQ(LoadStructure(p, path.c_str()), 0);
    EXPECT_STREQ(p.server_host, "qs");
    ASSERT_EQ(p.count, 1);
    EXPECT_STREQ(p.units[0].command_line, "a");
  }

  const std::string path = Write("raw.txt", "a\r\n\r\n\r\r\nb\rc\nlast");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string line;
  std::vector<std::string> got;
  while (ReadLine(f, line) > 0) got.push_back(line);
  std::fclose(f);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "#", "#", "bc", "last"}));
}

TEST_F(ProjectFileTest, LeadingLinesAreKeptAndLaterCommentsDropped) {
  const std::string path = Write("c.txt",
                                 "# first\n"
                                 "#second\n"
                                 "\n"
                                 "U0 1 2 3 h 4 u 00 no quote\n"  // not a record line: carried over
                                 "P1 0 0 0 qs1 2002 guest 00 \"\"\n"
                                 "# after the header\n"
                                 "U1 1 10 20 pc1 1999 guest 00 \"a\"\n"
                                 "# between units\n"
                                 "U2 2 30 40 pc2 1999 guest 00 \"b\"\n");
  Project p;
  ASSERT_EQ(LoadStructure(p, path.c_str()), 0);
  EXPECT_STREQ(p.name, "P1");
  ASSERT_EQ(p.count, 2);  // the line without a double quote is skipped
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), p), 0);
  const std::vector<std::string> expected = {"# first",
                                             "#second",
                                             "#",
                                             "U0 1 2 3 h 4 u 00 no quote",
                                             "P1 0 0 0 qs1 2002 guest 00 \"\"",
                                             "U1 1 10 20 pc1 1999 guest 00 \"a\"",
                                             "U2 2 30 40 pc2 1999 guest 00 \"b\""};
  EXPECT_EQ(Lines(Read(path)), expected);
  // A second save changes nothing, and no temporary file is left behind.
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), p), 0);
  EXPECT_EQ(Lines(Read(path)), expected);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
            1);
}

TEST_F(ProjectFileTest, SaveAsCarriesTheOldFilesCommentsAndLeavesItAlone) {
  const std::string old_content = "# mine\nP 0 0 0 qs 2001 guest 00 \"\"\nU1 1 1 1 h 1 u 00 \"\"\n";
  const std::string old_path = Write("old.txt", old_content);
  Project p;
  ASSERT_EQ(LoadStructure(p, old_path.c_str()), 0);
  p.units[0].pos_x = 77;
  const std::string new_path = PathOf("new.dat");
  ASSERT_EQ(SaveStructure(old_path.c_str(), new_path.c_str(), p), 0);
  EXPECT_EQ(Read(old_path), old_content);
  EXPECT_EQ(Lines(Read(new_path)),
            (std::vector<std::string>{"# mine", "P 0 0 0 qs 2001 guest 00 \"\"", "U1 1 77 1 h 1 u 00 \"\""}));
}

TEST_F(ProjectFileTest, ThirtyFiveUnitLinesLoadThirtyAndSaveThirty) {
  std::string content = "P 0 0 0 qs 2001 guest 00 \"\"\n";
  for (int i = 1; i <= 35; ++i)
    content += "U" + std::to_string(i) + " " + std::to_string(i) + " 0 0 h 1 u 00 \"\"\n";
  const std::string path = Write("many.txt", content);
  Project p;
  ASSERT_EQ(LoadStructure(p, path.c_str()), 0);
  ASSERT_EQ(p.count, 30);
  EXPECT_STREQ(p.units[29].name, "U30");
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), p), 0);
  EXPECT_EQ(Lines(Read(path)).size(), 31u);
}

TEST_F(ProjectFileTest, FileWithoutRecordLinesIsAnEmptyProjectAndALoneUnitLineIsTheHeader) {
  Project p;
  ASSERT_EQ(LoadStructure(p, Write("junk.txt", "# only\nno record here\n\n").c_str()), 0);
  EXPECT_EQ(p.count, 0);
  EXPECT_STREQ(p.name, "NONAME");

  ASSERT_EQ(LoadStructure(p, Write("one.txt", "U1 3 250 120 pc7 70000 guest 00 \"sim\"\n").c_str()), 0);
  EXPECT_EQ(p.count, 0);
  EXPECT_STREQ(p.name, "U1");
  EXPECT_STREQ(p.server_host, "pc7");
  EXPECT_EQ(p.server_port, 4464);
}

TEST_F(ProjectFileTest, LoadedUnitsGetTheDefaultsOfTheFieldsNotSaved) {
  const std::string path =
      Write("u.txt", "P 0 0 0 qs 2001 guest 00 \"\"\nU1 3 250 120 pc7 1999 guest 61626300 \"sim.exe -v\"\n");
  Project p;
  p.units[0].state = UNIT_RUNNING;
  p.units[0].process_handle = 42;
  p.units[0].start_timeout = 9;
  p.units[0].highlighted = 1;
  ASSERT_EQ(LoadStructure(p, path.c_str()), 0);
  ASSERT_EQ(p.count, 1);
  ExpectSameFileFields(p.units[0], MakeUnit("U1", 3, 250, 120, "pc7", 1999, "guest", "abc", "sim.exe -v"));
}

TEST_F(ProjectFileTest, MissingAndHeldFilesCannotBeLoaded) {
  Project p;
  const std::string missing = PathOf("none.txt");
  EXPECT_EQ(LoadStructure(p, missing.c_str()), 1);
  EXPECT_TRUE(TraceLogHas("error: can not open " + missing));
  EXPECT_FALSE(std::filesystem::exists(missing));

  const std::string held = Write("held.txt", "P 0 0 0 qs 2001 guest 00 \"\"\nU1 1 0 0 h 1 u 00 \"\"\n");
  const int holder = platform::OpenExclusive(held.c_str());
  ASSERT_GE(holder, 0);
  CopyField(p.name, "BEFORE");
  p.count = 3;
  EXPECT_EQ(LoadStructure(p, held.c_str()), 1);
  EXPECT_TRUE(TraceLogHas("error: can not open " + held));
  EXPECT_EQ(p.count, 0);
  EXPECT_STREQ(p.name, "NONAME");
  close(holder);
  EXPECT_EQ(LoadStructure(p, held.c_str()), 0);
  EXPECT_EQ(p.count, 1);
}

TEST_F(ProjectFileTest, ReadOnlyFileCannotBeLoaded) {
  const std::string path = Write("ro.txt", "P 0 0 0 qs 2001 guest 00 \"\"\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  if (geteuid() != 0) {
    Project p;
    EXPECT_EQ(LoadStructure(p, path.c_str()), 1);
    EXPECT_TRUE(TraceLogHas("error: can not open " + path));
    return;
  }
  // root may write any file: the load is tried as an ordinary user in a child process.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    Project p;
    const int rc = LoadStructure(p, path.c_str());
    _exit(rc == 1 && TraceLogHas("error: can not open " + path) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user; 1: the load did not fail";
}

// Every name in the folder, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ProjectFileTest, SavingNeverTouchesAFileOrALinkUnderAnotherName) {
  const std::string content = "P 0 0 0 qs 2001 guest 00 \"\"\n";
  const std::string path = Write("p.txt", content);
  const std::string unrelated = Write("p.TMP", "someone's notes");
  const std::string target = Write("target", "not to be written");
  ASSERT_EQ(symlink(target.c_str(), PathOf("q.TMP").c_str()), 0);
  const std::string q = Write("q.txt", content);
  Project p;
  ASSERT_EQ(LoadStructure(p, path.c_str()), 0);
  p.server_port = 3000;
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), p), 0);
  ASSERT_EQ(SaveStructure(q.c_str(), q.c_str(), p), 0);
  EXPECT_EQ(Read(unrelated), "someone's notes");
  EXPECT_EQ(Read(target), "not to be written");
  EXPECT_TRUE(std::filesystem::is_symlink(PathOf("q.TMP")));
  for (const std::string& saved : {path, q}) {
    EXPECT_FALSE(std::filesystem::is_symlink(saved)) << saved;
    EXPECT_EQ(Lines(Read(saved)), (std::vector<std::string>{"P 0 0 0 qs 3000 guest 00 \"\""})) << saved;
  }
  // A project whose own name ends in .TMP saves like any other.
  const std::string tmp_named = Write("r.TMP", content);
  EXPECT_EQ(SaveStructure(tmp_named.c_str(), tmp_named.c_str(), p), 0);
  EXPECT_EQ(Lines(Read(tmp_named)), (std::vector<std::string>{"P 0 0 0 qs 3000 guest 00 \"\""}));
  // Nothing is left beside them.
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"p.TMP", "p.txt", "q.TMP", "q.txt", "r.TMP", "target"}));
}

TEST_F(ProjectFileTest, FailedSavesLeaveTheProjectFileAndSayWhy) {
  Project p;
  ProjectDefaults(p);
  const std::string content = "P 0 0 0 qs 2001 guest 00 \"\"\n";
  struct Case {
    std::string path;
    std::string why;
  };
  std::filesystem::create_directories(PathOf("dir.txt/inside"));  // the rename cannot replace a folder
  std::vector<Case> cases = {{PathOf("no/such/folder.txt"), "No such file or directory"},
                             {PathOf("dir.txt"), "Is a directory"}};
  if (geteuid() != 0) {  // root writes into a read-only folder all the same
    std::filesystem::create_directory(PathOf("ro"));
    std::ofstream(PathOf("ro/p.txt")) << content;
    ASSERT_EQ(chmod(PathOf("ro").c_str(), 0500), 0);
    cases.push_back({PathOf("ro/p.txt"), "Permission denied"});
  }
  for (const Case& k : cases) {
    std::string why;
    EXPECT_NE(SaveStructure(k.path.c_str(), k.path.c_str(), p, &why), 0) << k.path;
    EXPECT_EQ(why, k.why) << k.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(PathOf("dir.txt/inside")));
  if (geteuid() != 0) {
    EXPECT_EQ(Read(PathOf("ro/p.txt")), content);
    chmod(PathOf("ro").c_str(), 0700);
  }
  const std::vector<std::string> left = Names(dir_);
  EXPECT_EQ(
      std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.find(".txt.") != n.npos; }),
      0);
}

TEST_F(ProjectFileTest, SavedFileKeepsThePermissionsOfTheOneItReplaces) {
  const std::string path = Write("m.txt", "P 0 0 0 qs 2001 guest 00 \"\"\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  Project p;
  ProjectDefaults(p);
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), p), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProjectFileTest, OverlongLinesAndTokensAreCutToTheirFields) {
  const std::string long_comment = "#" + std::string(5000, 'c');
  const std::string long_record = "X 1 0 0 h 1 u 00 \"" + std::string(5000, 'x') + "\"";
  const std::string content = long_comment + "\n" + "PROJECTNAMEISLONG 0 0 0 " + std::string(25, 'q') +
                              " 2001 guest 00 \"\"\n" + long_record + "\n" + std::string(30, 'n') +
                              " 1 0 0 " + std::string(30, 'h') + " 1 " + std::string(30, 'u') + " " +
                              std::string(60, '6') + "00 \"" + std::string(300, 'c') + "\"\n" +
                              "U2 2 0 0 h 1 u 00 \"after\"\n";
  const std::string path = Write("long.txt", content);

  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string line;
  EXPECT_EQ(ReadLine(f, line), kMaxLineLength);
  EXPECT_EQ(line, long_comment.substr(0, kMaxLineLength));
  std::fclose(f);

  Project p;
  ASSERT_EQ(LoadStructure(p, path.c_str()), 0);
  EXPECT_STREQ(p.name, "PROJECTNAME");
  EXPECT_EQ(FieldText(p.server_host), std::string(19, 'q'));
  ASSERT_EQ(p.count, 3);
  EXPECT_EQ(FieldText(p.units[0].command_line), std::string(255, 'x'));
  EXPECT_EQ(FieldText(p.units[1].name), std::string(19, 'n'));
  EXPECT_EQ(FieldText(p.units[1].host), std::string(19, 'h'));
  EXPECT_EQ(FieldText(p.units[1].user), std::string(19, 'u'));
  EXPECT_EQ(FieldText(p.units[1].password), std::string(14, 'f'));
  EXPECT_EQ(FieldText(p.units[1].command_line), std::string(255, 'c'));
  EXPECT_STREQ(p.units[2].command_line, "after");

  // The cut values are what the next save writes, and that file loads back unchanged; the long comment
  // is carried over cut to the line limit.
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), p), 0);
  const std::vector<std::string> lines = Lines(Read(path));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], long_comment.substr(0, kMaxLineLength));
  Project again;
  ASSERT_EQ(LoadStructure(again, path.c_str()), 0);
  ASSERT_EQ(again.count, 3);
  for (int i = 0; i < 3; ++i) ExpectSameFileFields(again.units[i], p.units[i]);
}

TEST_F(ProjectFileTest, EveryFileTheProgramWritesLoadsBackAsSaved) {
  Project p;
  ProjectDefaults(p);
  CopyField(p.name, "ELEVENCHARS");
  CopyField(p.server_host, "qs-1.example.org");
  p.server_port = 65535;
  const std::string widest_command = "\t lead and trail \t" + std::string(237, 'w');
  ASSERT_EQ(widest_command.size(), 255u);
  const UnitDefinition units[] = {
      MakeUnit("UNKNOWN", 0, 100, 100, "localhost", 1999, "guest", "", ""),
      MakeUnit(std::string(19, 'N').c_str(), 65535, -2147483647 - 1, 2147483647, std::string(19, 'H').c_str(),
               65535, std::string(19, 'U').c_str(), "abcdefghijklmn", widest_command.c_str()),
      MakeUnit("not#first", 7, -5, 0, "10.0.0.7", 1, "us#er", "p \"w\td\x01\xff", "run.exe a/b c\\d 'q'"),
      MakeUnit("u\xe9", 255, 0, -1, "h", 0, "u", "13characters!", "x"),
  };
  int count = 0;
  for (const UnitDefinition& u : units) p.units[count++] = u;
  p.count = count;

  const std::string first = PathOf("rt.txt");
  ASSERT_EQ(SaveStructure("", first.c_str(), p), 0);
  Project back;
  ASSERT_EQ(LoadStructure(back, first.c_str()), 0);
  EXPECT_STREQ(back.name, p.name);
  EXPECT_STREQ(back.server_host, p.server_host);
  EXPECT_EQ(back.server_port, p.server_port);
  ASSERT_EQ(back.count, p.count);
  for (int i = 0; i < p.count; ++i) {
    SCOPED_TRACE(i);
    ExpectSameFileFields(back.units[i], p.units[i]);
  }
  // Saving what was loaded writes the same bytes.
  const std::string second = PathOf("rt2.txt");
  ASSERT_EQ(SaveStructure(first.c_str(), second.c_str(), back), 0);
  EXPECT_EQ(Read(second), Read(first));
}

TEST(ProjectDocument, FindUnitByTheLowByteOfAnAddress) {
  Project p;
  const int ids[] = {3, 255, 3, 7};
  for (int id : ids) {
    UnitInit(p.units[p.count]);
    p.units[p.count++].unit_id = static_cast<uint16_t>(id);
  }
  p.units[4].unit_id = 9;  // beyond the units in use
  EXPECT_EQ(FindUnitIndex(p, 0x0103), 0);
  EXPECT_EQ(FindUnitIndex(p, 0x0203), 0);
  EXPECT_EQ(FindUnitIndex(p, 0x01FF), 1);
  EXPECT_EQ(FindUnitIndex(p, 0x0107), 3);
  EXPECT_EQ(FindUnitIndex(p, 0x0109), -1);
  EXPECT_EQ(FindUnit(p, 0x0107), &p.units[3]);
  EXPECT_EQ(FindUnit(p, 0x0100), nullptr);
  p.units[0].unit_id = 0x0103;  // an ID above 255 is never found
  EXPECT_EQ(FindUnitIndex(p, 0x0103), 2);
}

TEST(ProjectDocument, DefaultsAndLabel) {
  Project p;
  CopyField(p.name, "P1");
  CopyField(p.server_host, "qs1");
  p.count = 2;
  p.dirty = 1;
  UpdateProjectLabel(p);
  EXPECT_STREQ(p.label, "P1\nqs1:2001");
  ProjectDefaults(p);
  EXPECT_STREQ(p.name, "NONAME");
  EXPECT_STREQ(p.server_host, "localhost");
  EXPECT_EQ(p.server_port, 2001);
  EXPECT_STREQ(p.label, "NONAME\nlocalhost:2001");
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.dirty, 1);
}

}  // namespace

namespace {

class LoadProblemsTest : public ProjectFileTest {};

// Every line the loader skips and every unit the queue server would refuse is named with its line
// number, in file order; the units that load are kept (the console's lenient load).
TEST_F(LoadProblemsTest, EverySkippedLineAndRefusedUnitIsNamedWithItsLine) {
  std::string content =
      "# a comment is no problem\n"                    // 1
      "P 0 0 0 qs 2001 guest 00 \"\"\n"                // 2 header
      "noquote 1 0 0 h 1999 guest 00 zenthra-hello\n"  // 3
      "short 2 0 0 h \"zenthra-hello\"\n"              // 4
      "zero 0 0 0 h 1999 guest 00 \"x\"\n"             // 5
      "big 300 0 0 h 1999 guest 00 \"x\"\n"            // 6
      "a 7 0 0 h 1999 guest 00 \"x\"\n"                // 7
      "b 7 0 0 h 1999 guest 00 \"x\"\n"                // 8
      "a 8 0 0 h 1999 guest 00 \"x\"\n"                // 9
      "U\"q 9 0 0 h 1999 guest 00 \"x\"\n"             // 10
      "  #hash 10 0 0 h 1999 guest 00 \"x\"\n"         // 11
      "port 11 0 0 h 1999x guest 00 \"x\"\n";          // 12
  for (int i = 0; i < 25; ++i)                         // 13..37: units 6..30
    content += "u" + std::to_string(i) + " " + std::to_string(20 + i) + " 0 0 h 1 g 00 \"\"\n";
  content += "past 100 0 0 h 1 g 00 \"\"\n";  // 38
  content += "past2 101 0 0 h 1 g 00\n";      // 39
  Project p;
  std::vector<LoadProblem> problems;
  ASSERT_EQ(LoadStructure(p, Write("bad.txt", content).c_str(), &problems), 0);
  EXPECT_EQ(p.count, 30);
  struct Want {
    int line;
    std::string part;
  };
  const std::vector<Want> want = {
      {3, "no double quote"},
      {4, "too few fields: 5 of the 8"},
      {5, "unit ID 0"},
      {6, "unit ID 300 is above 255"},
      {8, "unit ID 7 is already used by a on line 7"},
      {9, "unit name a is already used on line 7"},
      {10, "a double quote inside field 1"},
      {11, "the name begins with \"#\""},
      {12, "field 6 '1999x' is not a number"},
      {38, "a unit past the 30th"},
      {39, "no double quote"},
  };
  ASSERT_EQ(problems.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(problems[i].line, want[i].line) << problems[i].reason;
    EXPECT_NE(problems[i].reason.find(want[i].part), std::string::npos) << problems[i].reason;
  }
  EXPECT_EQ(LoadProblemText(problems[0]).rfind("line 3: no double quote", 0), 0u);
  // The console's trace window gets the same reasons.
  EXPECT_TRUE(
      TraceLogHas("line 10 skipped: a double quote inside field 1 (only the command line, the 9th "
                  "field, is quoted)"));
  EXPECT_TRUE(TraceLogHas("line 5: unit ID 0 (a unit ID is 1 to 255)"));
}

// What the loader accepts saves back as the same units, and the lines it skipped before the header
// stay leading lines.
TEST_F(LoadProblemsTest, WhatLoadsSavesBackAsTheSameUnits) {
  const std::string path = Write("round.txt",
                                 "U\"x 0 0 0 qs 2001 guest 00 \"\"\n"
                                 "P 0 0 0 qs 2001 guest 00 \"\"\n"
                                 " #c 1 0 0 h 1999 guest 00 \"x\"\n"
                                 "q 2 0 0 h 1999 guest 00 \"a \"b\" c\"\n"
                                 "long 3 -5 7 h 70000 guest 616263 \"tab\there\"\n");
  Project first;
  ASSERT_EQ(LoadStructure(first, path.c_str()), 0);
  ASSERT_EQ(first.count, 2);
  EXPECT_STREQ(first.units[0].command_line, "a ");
  ASSERT_EQ(SaveStructure(path.c_str(), path.c_str(), first), 0);
  EXPECT_EQ(Lines(Read(path))[0], "U\"x 0 0 0 qs 2001 guest 00 \"\"");
  Project again;
  std::vector<LoadProblem> problems;
  ASSERT_EQ(LoadStructure(again, path.c_str(), &problems), 0);
  EXPECT_TRUE(problems.size() == 1 && problems[0].line == 1) << problems.size();
  EXPECT_STREQ(again.name, "P");
  ASSERT_EQ(again.count, first.count);
  for (int i = 0; i < first.count; ++i) ExpectSameFileFields(again.units[i], first.units[i]);
}

}  // namespace
