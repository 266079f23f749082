#include "zn/core/dialog_rules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/fixed_text.h"
#include "testkit/temp_dir.h"
#include "zn/core/project_file.h"
#include "zn/core/unit_ops.h"

using namespace common;
using namespace zn::core;

namespace {

UnitSheetFields GoodFields() {
  UnitSheetFields f;
  f.name = "U1";
  f.unit_id = "3";
  f.host = "pc7";
  f.command_line = "sim.exe -v";
  f.port = "1999";
  f.user = "guest";
  f.password = "abc";
  return f;
}

TEST(DialogRules, ReadDecimalIsTheScanOfOneNumber) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  const Case cases[] = {{"12", true, 12},  {"  12ab", true, 12},   {"+7", true, 7},
                        {"-3", true, -3},  {"\t42 9", true, 42},   {"", false, 0},
                        {"  ", false, 0},  {"ab12", false, 0},     {"-", false, 0},
                        {"- 1", false, 0}, {"4294967297", true, 1}};
  for (const Case& c : cases) {
    int32_t value = -99;
    EXPECT_EQ(ReadDecimal(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(DialogRules, SheetShowsTheUnitAndTakesTheTypedValues) {
  UnitDefinition u;
  UnitInit(u);
  u.unit_id = 4;
  u.port = 2000;
  const UnitSheetFields shown = UnitSheetFieldsFrom(u);
  EXPECT_EQ(shown.title, "UNKNOWN");
  EXPECT_EQ(shown.name, "UNKNOWN");
  EXPECT_EQ(shown.unit_id, "4");
  EXPECT_EQ(shown.port, "2000");
  EXPECT_EQ(shown.host, "localhost");
  EXPECT_EQ(shown.user, "guest");

  UnitSheetFields f = GoodFields();
  f.unit_id = "12abc";
  f.port = "70000";
  f.name = std::string(25, 'n');
  f.host = std::string(25, 'h');
  f.user = std::string(25, 'u');
  f.password = std::string(20, 'p');
  f.command_line = std::string(300, 'c');
  ASSERT_FALSE(ApplyUnitSheet(f, u).has_value());
  EXPECT_EQ(u.unit_id, 12);
  EXPECT_EQ(u.port, 4464);
  EXPECT_EQ(FieldText(u.name), std::string(19, 'n'));
  EXPECT_EQ(FieldText(u.host), std::string(19, 'h'));
  EXPECT_EQ(FieldText(u.user), std::string(19, 'u'));
  EXPECT_EQ(FieldText(u.password), std::string(13, 'p'));
  EXPECT_EQ(FieldText(u.command_line), std::string(253, 'c'));
  EXPECT_EQ(u.pos_x, 100);
  EXPECT_EQ(u.state, UNIT_NO_SERVER);
}

TEST(DialogRules, BadNumbersAndValuesTheFileCannotCarryAreRefused) {
  struct Case {
    const char* what;
    void (*change)(UnitSheetFields&);
    const char* text_starts;
    int page;  // 0 Unit, 1 Remote, 2 Advanced: the page whose leaving check also refuses it
  };
  const Case cases[] = {
      {"empty ID", [](UnitSheetFields& f) { f.unit_id = ""; }, "Invalid ID number", 0},
      {"ID letters", [](UnitSheetFields& f) { f.unit_id = "x1"; }, "Invalid ID number", 0},
      {"ID 0", [](UnitSheetFields& f) { f.unit_id = "0"; }, "Invalid ID number\nThe unit ID must be", 0},
      {"ID 256", [](UnitSheetFields& f) { f.unit_id = "256"; }, "Invalid ID number\nThe unit ID must be", 0},
      {"empty name", [](UnitSheetFields& f) { f.name = ""; }, "Invalid unit name", 0},
      {"blank in name", [](UnitSheetFields& f) { f.name = "U 1"; }, "Invalid unit name", 0},
      {"tab in name", [](UnitSheetFields& f) { f.name = "U\t1"; }, "Invalid unit name", 0},
      {"quote in name", [](UnitSheetFields& f) { f.name = "U\"1"; }, "Invalid unit name", 0},
      {"name as a comment", [](UnitSheetFields& f) { f.name = "#U1"; }, "Invalid unit name", 0},
      {"empty host", [](UnitSheetFields& f) { f.host = ""; }, "Invalid host name", 1},
      {"blank in host", [](UnitSheetFields& f) { f.host = "pc 7"; }, "Invalid host name", 1},
      {"quote in command", [](UnitSheetFields& f) { f.command_line = "say \"hi\""; }, "Invalid command line",
       1},
      {"line break in command", [](UnitSheetFields& f) { f.command_line = "a\nb"; }, "Invalid command line",
       1},
      {"empty port", [](UnitSheetFields& f) { f.port = ""; }, "Invalid Port number", 2},
      {"port letters", [](UnitSheetFields& f) { f.port = "p"; }, "Invalid Port number", 2},
      {"empty user", [](UnitSheetFields& f) { f.user = ""; }, "Invalid user name", 2},
      {"blank in user", [](UnitSheetFields& f) { f.user = "a b"; }, "Invalid user name", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UnitSheetFields f = GoodFields();
    c.change(f);
    UnitDefinition u;
    UnitInit(u);
    const UnitDefinition before = u;
    const auto refusal = ApplyUnitSheet(f, u);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->caption, "ALALAL - Run");
    EXPECT_EQ(refusal->text.rfind(c.text_starts, 0), 0u) << refusal->text;
    EXPECT_EQ(std::memcmp(&u, &before, sizeof u), 0) << "a refused sheet changes nothing";

    const std::optional<DialogRefusal> leaving[] = {LeaveUnitPage(f), LeaveRemotePage(f),
                                                    LeaveAdvancedPage(f)};
    for (int page = 0; page < 3; ++page) {
      EXPECT_EQ(leaving[page].has_value(), page == c.page) << "page " << page;
      if (leaving[page]) {
        EXPECT_EQ(leaving[page]->caption, "BBB");
      }
    }
  }
  EXPECT_EQ(LeaveUnitPage(UnitSheetFields{.unit_id = ""})->text, "Invalid ID number");
  EXPECT_EQ(LeaveAdvancedPage(UnitSheetFields{.port = "", .user = "u"})->text, "Invalid Port number");
}

TEST(DialogRules, IdAndNameMustBeTheUnitsOwn) {
  Project p;
  for (int i = 0; i < 2; ++i) {
    UnitInsert(p);
    p.units[i].unit_id = static_cast<uint16_t>(i + 1);
    CopyField(p.units[i].name, "U" + std::to_string(i + 1));
  }
  UnitSheetFields f = GoodFields();
  f.name = "U1";
  f.unit_id = "1";
  EXPECT_FALSE(ApplyUnitSheet(f, p.units[0], &p, 0).has_value()) << "a unit keeps its own ID and name";

  f.unit_id = "2";
  auto refusal = ApplyUnitSheet(f, p.units[0], &p, 0);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text, "Unit ID 2 is already used by unit U2.\nEvery unit needs an ID of its own.");
  EXPECT_EQ(p.units[0].unit_id, 1);

  f.unit_id = "3";
  f.name = "U2";
  refusal = LeaveUnitPage(f, &p, 0);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->caption, "BBB");
  EXPECT_EQ(refusal->text, "Unit name U2 is already used.\nEvery unit needs a name of its own.");
}

TEST(DialogRules, EverythingTheSheetAcceptsIsSavedAndLoadedBackUnchanged) {
  const char* names[] = {"U1", "not#first", "\xe9t\xe9", "0123456789012345678901234"};
  const char* commands[] = {"", " lead\tand trail ", "a/b c\\d 'q' #x", "\xff\x01"};
  const char* passwords[] = {"", "p \"w\td", "13characters!", "much longer than the field"};
  Project p;
  for (int i = 0; i < 4; ++i) {
    UnitInsert(p);
    UnitSheetFields f = GoodFields();
    f.name = names[i];
    f.unit_id = std::to_string(i + 1);
    f.command_line = commands[i];
    f.password = passwords[i];
    f.host = i == 3 ? std::string(30, 'h') : "pc7";
    ASSERT_FALSE(ApplyUnitSheet(f, p.units[i], &p, i).has_value()) << i;
  }
  const testkit::TempDir dir("rules");
  const std::string path = dir.PathOf("p.txt");
  ASSERT_EQ(SaveStructure("", path.c_str(), p), 0);
  Project back;
  ASSERT_EQ(LoadStructure(back, path.c_str()), 0);
  ASSERT_EQ(back.count, 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(back.units[i].name, p.units[i].name);
    EXPECT_EQ(back.units[i].unit_id, p.units[i].unit_id);
    EXPECT_STREQ(back.units[i].host, p.units[i].host);
    EXPECT_STREQ(back.units[i].user, p.units[i].user);
    EXPECT_STREQ(back.units[i].password, p.units[i].password);
    EXPECT_STREQ(back.units[i].command_line, p.units[i].command_line);
  }
}

TEST(DialogRules, ProjectSettings) {
  Project p;
  const SettingsFields shown = SettingsFieldsFrom(p);
  EXPECT_EQ(shown.name, "NONAME");
  EXPECT_EQ(shown.host, "localhost");
  EXPECT_EQ(shown.port, "2001");

  ASSERT_FALSE(ApplyProjectSettings({"P1", "qs1", "2001"}, p).has_value());
  EXPECT_STREQ(p.label, "P1\nqs1:2001");
  EXPECT_EQ(p.dirty, 1);

  ASSERT_FALSE(ApplyProjectSettings({"ABCDEFGHIJKL", std::string(25, 'h'), "70000x"}, p).has_value());
  EXPECT_STREQ(p.name, "ABCDEFGHI");
  EXPECT_EQ(FieldText(p.server_host), std::string(19, 'h'));
  EXPECT_EQ(p.server_port, 4464);

  struct Case {
    SettingsFields fields;
    const char* text_starts;
  };
  const Case refused[] = {
      {{"P1", "qs1", ""}, "Invalid Port number"},    {{"P1", "qs1", "port"}, "Invalid Port number"},
      {{"", "qs1", "1"}, "Invalid project name"},    {{"P 1", "qs1", "1"}, "Invalid project name"},
      {{"#P1", "qs1", "1"}, "Invalid project name"}, {{"P1", "", "1"}, "Invalid host name"},
      {{"P1", "q\"s", "1"}, "Invalid host name"}};
  for (const Case& c : refused) {
    Project q;
    const auto refusal = ApplyProjectSettings(c.fields, q);
    ASSERT_TRUE(refusal.has_value()) << c.text_starts;
    EXPECT_EQ(refusal->caption, "BBB");
    EXPECT_EQ(refusal->text.rfind(c.text_starts, 0), 0u) << refusal->text;
    EXPECT_STREQ(q.name, "NONAME");
    EXPECT_STREQ(q.server_host, "localhost");
    EXPECT_EQ(q.server_port, 2001);
    EXPECT_EQ(q.dirty, 0);
  }
  EXPECT_EQ(ApplyProjectSettings({"P1", "qs1", ""}, p)->text, "Invalid Port number");
}

}  // namespace
