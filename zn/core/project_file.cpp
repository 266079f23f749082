// Reading and writing the project file.
#include "zn/core/project_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "platform/file_lock.h"
#include "zn/core/load_problems.h"
#include "zn/core/unit_ops.h"
#include "zn/launch/host_field.h"

using namespace common;

namespace zn::core {

namespace {

// The characters that separate fields, as the C library's scan sees them in the "C" locale.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads fields the way "%s" and "%d" do: each skips leading blanks; a token is a run of non-blanks,
// a number an optional sign and at least one digit. Nothing is copied, so no field can overrun.
class FieldScanner {
 public:
  explicit FieldScanner(std::string_view text) : text_(text) {}

  bool Token(std::string_view& out) {
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    out = text_.substr(start, pos_ - start);
    return true;
  }

  // The number as the scan stores it into an int: beyond 64 bits it saturates, then the low 32 bits
  // are kept.
  bool Number(int32_t& out) {
    SkipBlanks();
    size_t p = pos_;
    bool negative = false;
    if (p < text_.size() && (text_[p] == '+' || text_[p] == '-')) negative = text_[p++] == '-';
    if (p >= text_.size() || !IsDigit(text_[p])) return false;
    constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t magnitude = 0;
    for (; p < text_.size() && IsDigit(text_[p]); ++p) {
      const uint64_t digit = static_cast<uint64_t>(text_[p] - '0');
      magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
    }
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    pos_ = p;
    return true;
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
  }
  std::string_view text_;
  size_t pos_ = 0;
};

// A field's text, at most max characters (a record from elsewhere may lack its terminator).
template <size_t N>
std::string_view FieldView(const char (&field)[N], size_t max) {
  return std::string_view(field, strnlen(field, max < N ? max : N));
}

// The loader's test, so that the lines a save carries over are exactly those the loader skipped.
bool IsRecordLine(const std::string& line) {
  if (!line.empty() && line[0] == '#') return false;
  return RecordLineProblem(line).empty();
}

std::FILE* OpenStream(int fd, const char* mode) {
  std::FILE* f = fdopen(fd, mode);
  if (f == nullptr) ::close(fd);
  return f;
}

}  // namespace

size_t ReadLine(std::FILE* file, std::string& line) {
  line.clear();
  bool read_any = false;
  for (int c; (c = std::getc(file)) != EOF;) {
    read_any = true;
    if (c == '\n') break;
    if (c == '\r') continue;
    // Past the limit the rest of the line is consumed, so the next call starts on the next line.
    if (line.size() < kMaxLineLength) line.push_back(static_cast<char>(c));
  }
  if (line.empty() && read_any) line.push_back('#');
  return line.size();
}

bool WriteLine(std::FILE* file, std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) return false;
  return std::fputs("\r\n", file) >= 0 && !std::ferror(file);
}

int ParseUnitLine(std::string_view line, UnitDefinition& unit) {
  // The line ends at a zero byte, as it would for the C library's scan.
  line = line.substr(0, std::min(line.size(), line.find('\0')));
  FieldScanner scan(line);
  std::string_view text;
  int32_t number = 0;

  if (!scan.Token(text)) return 0;
  CopyField(unit.name, text);
  if (!scan.Number(number)) return 1;
  unit.unit_id = static_cast<uint16_t>(number);
  if (!scan.Number(number)) return 2;
  unit.pos_x = number;
  if (!scan.Number(number)) return 3;
  unit.pos_y = number;
  if (!scan.Token(text)) return 4;
  CopyField(unit.host, text);
  if (!scan.Number(number)) return 5;
  unit.port = static_cast<uint16_t>(number);
  if (!scan.Token(text)) return 6;
  CopyField(unit.user, text);
  std::string_view password_digits;
  if (!scan.Token(password_digits)) return 7;

  int result = 8;
  const size_t quote = line.find('"');
  if (quote != std::string_view::npos) {
    result = 9;
    std::string_view command = line.substr(quote + 1);
    command = command.substr(0, std::min(command.size(), command.find('"')));
    CopyField(unit.command_line, command);
  }
  CopyField(unit.password, HexDecode(password_digits));
  return result;
}

std::string FormatUnitLine(const UnitDefinition& unit) {
  const auto number = [](long long v) { return std::to_string(v); };
  std::string line;
  line.reserve(400);
  line.append(FieldView(unit.name, sizeof unit.name - 1)).append(" ");
  line.append(number(unit.unit_id)).append(" ");
  line.append(number(unit.pos_x)).append(" ");
  line.append(number(unit.pos_y)).append(" ");
  line.append(FieldView(unit.host, sizeof unit.host - 1)).append(" ");
  line.append(number(unit.port)).append(" ");
  line.append(FieldView(unit.user, sizeof unit.user - 1)).append(" ");
  line.append(HexEncode(FieldView(unit.password, kMaxPasswordLength))).append(" \"");
  line.append(FieldView(unit.command_line, sizeof unit.command_line - 1)).append("\"");
  return line;
}

std::string HexEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * text.size() + 2);
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  out.append("00");
  return out;
}

std::string HexDecode(std::string_view digits) {
  std::string out;
  for (size_t i = 0; i < digits.size() && HexValue(digits[i]) >= 0;) {
    int byte = HexValue(digits[i++]);
    if (i < digits.size() && HexValue(digits[i]) >= 0) byte = byte * 16 + HexValue(digits[i++]);
    if (byte == 0) break;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

std::string ReplaceExtension(std::string_view path, std::string_view extension) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  std::string out(path);
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) out.resize(dot);
  out.append(extension);
  return out;
}

int LoadStructure(Project& project, const char* path, std::vector<LoadProblem>* problems) {
  project.count = 0;
  ProjectDefaults(project);
  TraceLog("LoadStructure(%s)", path);

  const int fd = platform::OpenExclusive(path);
  std::FILE* file = fd < 0 ? nullptr : OpenStream(fd, "r");
  if (file == nullptr) {
    TraceLog("error: can not open %s", path);
    return 1;
  }

  std::vector<LoadProblem> found;
  const auto report = [&found](int number, std::string reason) {
    TraceLog("line %d skipped: %s", number, reason.c_str());
    found.push_back(LoadProblem{number, std::move(reason)});
  };
  std::vector<LoadedUnit> loaded;
  bool have_header = false;
  std::string line;
  // Lines after the 30th unit are still read, only to name what they hold; none of them is loaded.
  for (int number = 1; ReadLine(file, line) > 0; ++number) {
    if (line[0] == '#') continue;
    if (std::string why = RecordLineProblem(line); !why.empty()) {
      report(number, std::move(why));
      continue;
    }
    UnitDefinition scratch;
    UnitInit(scratch);
    ParseUnitLine(line, scratch);
    if (!have_header) {
      have_header = true;
      CopyField(project.server_host, FieldText(scratch.host));
      CopyField(project.name, FieldText(scratch.name));
      project.server_port = scratch.port;
      UpdateProjectLabel(project);
      continue;
    }
    if (project.count >= kProjectUnits) {
      report(number, PastLastUnitProblem(kProjectUnits));
      continue;
    }
    project.units[project.count] = scratch;
    const UnitDefinition& u = project.units[project.count];
    TraceLog("%s %d %d %d %s:%d \"%s\" %s", u.name, u.unit_id, u.pos_x, u.pos_y, u.host, u.port,
             u.command_line, u.user);
    if (zn::launch::ParseHostField(u.host).kind != zn::launch::LaunchKind::kRexec)
      TraceLog("%s: %s", u.name, zn::launch::LaunchDescription(u.host).c_str());
    // Loaded all the same: the console edits such a unit into shape; znrun refuses the file.
    if (std::string why = UnitProblem(u, loaded); !why.empty()) {
      TraceLog("line %d: %s", number, why.c_str());
      found.push_back(LoadProblem{number, std::move(why)});
    }
    loaded.push_back(LoadedUnit{&u, number});
    ++project.count;
  }
  std::fclose(file);
  if (problems != nullptr) *problems = std::move(found);
  return 0;
}

int SaveStructure(const char* old_path, const char* new_path, const Project& project, std::string* error) {
  const auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return 1;
  };
  if (new_path == nullptr || *new_path == '\0') return fail("no file name");

  std::FILE* old_file = nullptr;
  if (old_path != nullptr && *old_path != '\0') {
    const int fd = platform::OpenExclusive(old_path);
    if (fd >= 0) old_file = OpenStream(fd, "r");
  }

  std::string temp_path;
  const int temp_fd = platform::CreateTempBeside(new_path, &temp_path);
  std::FILE* temp = temp_fd < 0 ? nullptr : OpenStream(temp_fd, "w");
  if (temp == nullptr) {
    const int e = errno;
    TraceLog("error: can not create a temporary file beside %s: %s", new_path, std::strerror(e));
    if (old_file != nullptr) std::fclose(old_file);
    if (temp_fd >= 0) ::unlink(temp_path.c_str());
    return fail(std::strerror(e));
  }
  // The saved file keeps the permissions of the one it replaces; a new one gets what the umask allows.
  struct stat existing {};
  if (::stat(new_path, &existing) == 0) {
    ::fchmod(fileno(temp), existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fileno(temp), 0666 & ~mask);
  }

  bool ok = true;
  if (old_file != nullptr) {
    std::string line;
    while (ok && ReadLine(old_file, line) > 0 && !IsRecordLine(line)) ok = WriteLine(temp, line);
    std::fclose(old_file);
  }

  UnitDefinition header;
  std::memset(&header, 0, sizeof header);
  CopyField(header.host, FieldText(project.server_host));
  CopyField(header.name, FieldText(project.name));
  CopyField(header.user, "guest");
  header.port = project.server_port;
  ok = ok && WriteLine(temp, FormatUnitLine(header));
  for (int i = 0; ok && i < project.count && i < kProjectUnits; ++i) {
    ok = WriteLine(temp, FormatUnitLine(project.units[i]));
  }
  int e = 0;
  ok = ok && std::fflush(temp) == 0 && ::fsync(fileno(temp)) == 0;
  if (!ok) e = errno;
  if (std::fclose(temp) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    TraceLog("error: can not write %s: %s", temp_path.c_str(), std::strerror(e));
    ::unlink(temp_path.c_str());
    return fail(std::strerror(e));
  }

  // rename replaces the file in one step: at no moment is there no project file.
  if (std::rename(temp_path.c_str(), new_path) != 0) {
    e = errno;
    TraceLog("error: can not rename %s, errno %d", temp_path.c_str(), e);
    ::unlink(temp_path.c_str());
    return fail(std::strerror(e));
  }
  if (platform::SyncFolderOf(new_path) != 0)
    TraceLog("fsync() of the folder of %s: %s", new_path, std::strerror(errno));
  return 0;
}

}  // namespace zn::core
