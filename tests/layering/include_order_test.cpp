// The module order docs/ARCHITECTURE.md states is the one the code follows: the document is the
// source. For a folder it lists the modules from bottom to top, a numbered item a level
// ("Modules from bottom to top; none includes a header of a module above it:"), and no module may
// include the header of one on a higher level. Where the list is meant to be whole (strict), a module
// it does not place, or a header it does not know, fails too, so a new module cannot slip past it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.h"

using namespace layering;

namespace {

namespace fs = std::filesystem;

bool IsModule(const std::string& folder, const std::string& name) {
  return fs::exists(kRoot / folder / (name + ".h")) || fs::exists(kRoot / folder / (name + ".cpp"));
}

// The level of every module the document's list for the folder names (1 = bottom). The list is the
// numbered items after "Modules from bottom to top" in the section whose heading names the folder;
// an item's modules are the names in backticks that are files of the folder.
std::map<std::string, int> StatedOrder(const std::string& document, const std::string& folder) {
  std::map<std::string, int> level;
  const std::string heading_mark = "(`" + folder + "`";
  bool in_section = false, in_list = false;
  int item = 0;
  const std::regex numbered(R"(^\s+(\d+)\.\s)");
  const std::regex quoted(R"(`([A-Za-z_][A-Za-z0-9_]*)(\.h)?`)");
  for (const std::string& line : Lines(document)) {
    if (line.rfind("## ", 0) == 0) {
      if (in_section) break;
      in_section = line.find(heading_mark) != std::string::npos;
      continue;
    }
    if (!in_section) continue;
    if (!in_list) {
      in_list = line.find("Modules from bottom to top") != std::string::npos;
      continue;
    }
    std::smatch m;
    if (std::regex_search(line, m, numbered)) {
      item = std::stoi(m[1]);
    } else if (line.empty() || line[0] != ' ') {
      break;  // the next bullet: the list has ended
    }
    for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted); it != std::sregex_iterator();
         ++it) {
      const std::string name = (*it)[1];
      if (item > 0 && IsModule(folder, name) && level.count(name) == 0) level[name] = item;
    }
  }
  return level;
}

// Each "folder/NAME.h" a file of the folder includes.
std::vector<std::string> IncludedModules(const fs::path& file, const std::string& folder) {
  std::vector<std::string> names;
  const std::regex include("^#include \"" + folder + "/([A-Za-z0-9_]+)\\.h\"");
  for (const std::string& line : Lines(ReadFile(file))) {
    std::smatch m;
    if (std::regex_search(line, m, include)) names.push_back(m[1]);
  }
  return names;
}

// What breaks the stated order in the folder's own code (its tests may include anything).
std::vector<std::string> Breaches(const std::string& folder, const std::map<std::string, int>& level,
                                  bool strict) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(kRoot / folder)) {
    const fs::path& path = entry.path();
    const std::string ext = path.extension().string();
    const std::string module = path.stem().string();
    if ((ext != ".h" && ext != ".cpp") || module.ends_with("_test")) continue;
    const auto own = level.find(module);
    if (own == level.end()) {
      if (strict) found.push_back(path.filename().string() + ": module not in the stated order");
      continue;
    }
    for (const std::string& included : IncludedModules(path, folder)) {
      if (included == module) continue;
      const auto other = level.find(included);
      if (other == level.end()) {
        if (strict)
          found.push_back(path.filename().string() + ": includes " + included + ", not in the stated order");
        continue;
      }
      if (other->second > own->second)
        found.push_back(path.filename().string() + " (level " + std::to_string(own->second) + ") includes " +
                        included + " (level " + std::to_string(other->second) + ")");
    }
  }
  return found;
}

struct Folder {
  const char* path;
  bool strict;      // every module of the folder is placed in the list
  size_t at_least;  // modules the list names, so that a list the parser lost is no pass
};

class IncludeOrder : public ::testing::TestWithParam<Folder> {};

TEST_P(IncludeOrder, EveryIncludeFollowsTheOrderTheArchitectureDocumentStates) {
  const std::string document = ReadFile(kRoot / "docs" / "ARCHITECTURE.md");
  ASSERT_FALSE(document.empty());
  const auto level = StatedOrder(document, GetParam().path);
  ASSERT_GE(level.size(), GetParam().at_least) << "the list of " << GetParam().path << " was not found";
  for (const std::string& breach : Breaches(GetParam().path, level, GetParam().strict))
    ADD_FAILURE() << GetParam().path << "/" << breach;
}

INSTANTIATE_TEST_SUITE_P(Folders, IncludeOrder,
                         ::testing::Values(Folder{"ztr/ztrqs", true, 20}, Folder{"zn/core", true, 25}),
                         [](const ::testing::TestParamInfo<Folder>& p) {
                           std::string name = p.param.path;
                           for (char& ch : name) ch = ch == '/' ? '_' : ch;
                           return name;
                         });

// The parser on a document of its own: levels from the numbered items, names that are no files of the
// folder left out, and the list ending at the next bullet.
TEST(StatedOrder, TakesTheNumberedItemsAfterTheListsLeadIn) {
  const std::string document =
      "## The queue server (`ztr/ztrqs`)\n"
      "- Modules from bottom to top; none includes a header of a module above it:\n"
      "  1. `clock`, `output` (not `MainLoop`),\n"
      "     `server`.\n"
      "  2. `link`\n"
      "- Another bullet naming `loop`.\n";
  const auto level = StatedOrder(document, "ztr/ztrqs");
  EXPECT_EQ(level, (std::map<std::string, int>{{"clock", 1}, {"link", 2}, {"output", 1}, {"server", 1}}));
}

}  // namespace
