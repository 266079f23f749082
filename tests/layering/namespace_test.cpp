// Each library's code lives in the one namespace docs/ARCHITECTURE.md gives it ("### Namespaces", a
// table of folder and namespace). Outside it a file may only take other namespaces in (using
// namespace ...;) and declare classes of others ahead (class QWidget;, namespace common { struct
// Message; }); inside it only anonymous namespaces, and the nested ones the table names after the first.
// Tests, a program's main.cpp and the headers only they include are the programs' own and are not
// checked. Every folder with a library of the programs must be in the table, so that a new one cannot
// slip past it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "source_tree.h"

using namespace layering;

namespace {

namespace fs = std::filesystem;

// The code without comments, string and character literals, and preprocessor lines: what is left is
// declarations and braces.
std::string CodeOnly(const std::string& s) {
  std::string out;
  size_t i = 0;
  bool line_start = true;
  while (i < s.size()) {
    const char c = s[i];
    if (line_start && (c == ' ' || c == '\t')) {
      out += c;
      ++i;
      continue;
    }
    if (line_start && c == '#') {  // a directive, with its continuation lines
      while (i < s.size() && (s[i] != '\n' || (i > 0 && s[i - 1] == '\\'))) ++i;
      continue;
    }
    line_start = c == '\n';
    if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 2;
      out += ' ';
    } else if (c == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !std::isalnum(s[i - 1]))) {
      const size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
      const size_t end = s.find(close, open);
      i = end == std::string::npos ? s.size() : end + close.size();
      out += "\"\"";
    } else if (c == '"' || (c == '\'' && (i == 0 || !std::isxdigit(s[i - 1])))) {  // 1'000 is a number
      ++i;
      while (i < s.size() && s[i] != c) i += s[i] == '\\' ? 2 : 1;
      ++i;
      out += "\"\"";
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\n");
  std::string t = s.substr(a, b - a + 1);
  std::string squeezed;
  for (char ch : t) {
    if (ch == '\n' || ch == '\t') ch = ' ';
    if (ch == ' ' && !squeezed.empty() && squeezed.back() == ' ') continue;
    squeezed += ch;
  }
  return squeezed;
}

// One declaration at namespace scope: the namespace it is in ("" the global one, "{}" an anonymous
// one, as in "zn::core::{}") and its text up to its first brace or semicolon.
struct Declaration {
  std::string scope;
  std::string text;
};

// Every declaration at namespace scope, with its scope.
std::vector<Declaration> Declarations(const std::string& code) {
  std::vector<Declaration> found;
  std::vector<std::string> scopes;  // the namespaces open, innermost last
  const std::regex opening(R"(^(inline )?namespace( ([A-Za-z_][A-Za-z0-9_:]*))?$)");
  std::string pending;
  auto scope_name = [&scopes] {
    std::string name;
    for (const std::string& part : scopes) name += (name.empty() ? "" : "::") + part;
    return name;
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '{') {
      std::smatch m;
      const std::string head = Trim(pending);
      if (std::regex_match(head, m, opening)) {
        scopes.push_back(m[3].matched ? m[3].str() : "{}");
        pending.clear();
        continue;
      }
      found.push_back({scope_name(), head});
      // The body of a class, function or initializer: skipped whole, and a ';' right after it too.
      int depth = 1;
      while (++i < code.size() && depth > 0) depth += code[i] == '{' ? 1 : code[i] == '}' ? -1 : 0;
      size_t next = code.find_first_not_of(" \t\n", i);
      if (next != std::string::npos && code[next] == ';')
        i = next;
      else
        --i;
      pending.clear();
    } else if (c == '}') {
      if (!scopes.empty()) scopes.pop_back();
      pending.clear();
    } else if (c == ';') {
      found.push_back({scope_name(), Trim(pending + ";")});
      pending.clear();
    } else {
      pending += c;
    }
  }
  return found;
}

// What in a file of a library with namespaces `allowed` (the library's first) is out of place.
std::vector<std::string> Misplaced(const std::string& code, const std::vector<std::string>& allowed) {
  std::vector<std::string> out;
  const std::string& own = allowed.front();
  const std::regex taken_in(R"(^using namespace [A-Za-z_][A-Za-z0-9_:]*;$)");
  const std::regex ahead(R"(^(class|struct) [A-Za-z_][A-Za-z0-9_]*;$)");
  for (const Declaration& d : Declarations(code)) {
    std::string named = d.scope;  // the scope without its anonymous parts
    for (size_t at; (at = named.find("::{}")) != std::string::npos;) named.erase(at, 4);
    const bool inside = named == own || named.rfind(own + "::", 0) == 0;
    if (inside) {
      bool known = false;
      for (const std::string& ns : allowed) known = known || named == ns;
      if (!known) out.push_back("namespace " + named + " is not the library's: " + d.text);
    } else if (d.scope.empty()) {
      if (!std::regex_match(d.text, taken_in) && !std::regex_match(d.text, ahead))
        out.push_back("outside " + own + ": " + d.text);
    } else if (!std::regex_match(d.text, ahead) || d.scope.find("{}") != std::string::npos) {
      out.push_back("in " + d.scope + " instead of " + own + ": " + d.text);
    }
  }
  return out;
}

// The table: folder -> its namespaces, the library's first.
std::map<std::string, std::vector<std::string>> StatedNamespaces(const std::string& document) {
  std::map<std::string, std::vector<std::string>> table;
  std::istringstream in(document);
  bool in_section = false;
  const std::regex row(R"(^\| `([a-z0-9_/]+)/` \| (.*) \|$)");
  const std::regex quoted(R"(`([A-Za-z_][A-Za-z0-9_:]*)`)");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      if (in_section) break;
      in_section = line == "### Namespaces";
      continue;
    }
    std::smatch m;
    if (!in_section || !std::regex_match(line, m, row)) continue;
    const std::string cell = m[2];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), quoted); it != std::sregex_iterator(); ++it)
      table[m[1]].push_back((*it)[1]);
  }
  return table;
}

// Every file of the tree's code that includes each header, by the header's path from the root.
std::map<std::string, std::vector<fs::path>> Includers() {
  std::map<std::string, std::vector<fs::path>> includers;
  const std::regex include(R"re(^#include "([^"]+\.h)")re");
  for (auto it = fs::recursive_directory_iterator(kRoot); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name.rfind(".", 0) == 0)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() != ".h" && it->path().extension() != ".cpp") continue;
    std::istringstream lines(ReadFile(it->path()));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, include)) includers[m[1]].push_back(it->path());
    }
  }
  return includers;
}

// A test, a program's main.cpp, or a header only those include (and only those headers, in turn).
bool IsProgramsOwn(const fs::path& path, const std::map<std::string, std::vector<fs::path>>& includers,
                   int depth = 0) {
  if (path.filename().string().find("_test") != std::string::npos) return true;
  static const std::regex main_function(R"((^|\n)int main\()");
  if (path.extension() == ".cpp") return std::regex_search(ReadFile(path), main_function);
  const auto it = includers.find(fs::relative(path, kRoot).string());
  if (it == includers.end() || depth > 8) return false;
  for (const fs::path& includer : it->second)
    if (!IsProgramsOwn(includer, includers, depth + 1)) return false;
  return true;
}

TEST(Namespaces, EachLibrarysCodeIsInTheNamespaceTheArchitectureDocumentGivesIt) {
  const auto table = StatedNamespaces(ReadFile(kRoot / "docs" / "ARCHITECTURE.md"));
  ASSERT_GE(table.size(), 10u) << "the table of namespaces was not found";
  const auto includers = Includers();
  for (const auto& [folder, namespaces] : table) {
    ASSERT_FALSE(namespaces.empty()) << folder;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(kRoot / folder)) {
      const fs::path& path = entry.path();
      if ((path.extension() != ".h" && path.extension() != ".cpp") || IsProgramsOwn(path, includers))
        continue;
      ++files;
      for (const std::string& what : Misplaced(CodeOnly(ReadFile(path)), namespaces))
        ADD_FAILURE() << folder << "/" << path.filename().string() << ": " << what;
    }
    EXPECT_GT(files, 0) << folder << " holds no code";
  }
}

TEST(Namespaces, EveryFolderWithALibraryIsInTheTable) {
  const auto table = StatedNamespaces(ReadFile(kRoot / "docs" / "ARCHITECTURE.md"));
  const std::regex library(R"(add_library\()");
  for (const auto& entry : fs::recursive_directory_iterator(kRoot)) {
    const fs::path& path = entry.path();
    const std::string folder = fs::relative(path.parent_path(), kRoot).string();
    if (path.filename() != "CMakeLists.txt" || folder.rfind("build", 0) == 0 || folder.rfind(".", 0) == 0 ||
        folder.find("tests") != std::string::npos || folder == ".")
      continue;
    if (!std::regex_search(ReadFile(path), library)) continue;
    EXPECT_TRUE(table.count(folder) != 0 || table.count(folder + "/src") != 0)
        << folder << " builds a library and has no row in the table of namespaces";
  }
}

// The reader on code of its own: what sits where it should, and each kind of stray.
TEST(Namespaces, TellsTheStraysFromWhatBelongs) {
  const std::string good =
      "#include \"x.h\"\n"
      "class QWidget;\n"
      "namespace common {\nstruct Message;\n}\n"
      "using namespace common;\n"
      "namespace zn::core {\n"
      "namespace {\nint Helper() { return '{'; }  // }\n}\n"
      "struct Unit { int a[2] = {1, 2}; };\n"
      "enum class State { kA, kB };\n"
      "const char* kText = R\"(} namespace x {)\";\n"
      "void Run(int x) { if (x) { Helper(); } }\n"
      "}  // namespace zn::core\n";
  EXPECT_EQ(Misplaced(CodeOnly(good), {"zn::core"}), std::vector<std::string>{});

  const std::string strays =
      "int Global();\n"
      "namespace {\nint Hidden();\n}\n"
      "namespace common {\nint Theirs();\n}\n"
      "namespace zn::core {\nnamespace detail {\nint Nested();\n}\n}\n";
  EXPECT_EQ(
      Misplaced(CodeOnly(strays), {"zn::core"}),
      (std::vector<std::string>{"outside zn::core: int Global();", "in {} instead of zn::core: int Hidden();",
                                "in common instead of zn::core: int Theirs();",
                                "namespace zn::core::detail is not the library's: int Nested();"}));
  EXPECT_EQ(Misplaced(CodeOnly(strays.substr(strays.find("namespace zn"))), {"zn::core", "zn::core::detail"}),
            std::vector<std::string>{});
}

}  // namespace
