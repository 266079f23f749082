// The record as a trace file that the common trace viewers open (Chrome Trace Event Format, JSON).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/unit_definition.h"
#include "zn/core/timeline.h"

using namespace common;

namespace zn::core {

namespace {

// One process for the project; its units are threads 1 .. n, in the project's order.
constexpr int kTracePid = 1;

// A JSON string. Names come from files and peers: control characters are escaped and bytes that are
// not UTF-8 are taken as Latin-1, so the file always parses.
void PutString(std::ostream& out, const std::string& text) {
  out << '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ch = p[i];
    char buf[8];
    if (ch == '"' || ch == '\\') {
      out << '\\' << static_cast<char>(ch);
    } else if (ch < 0x20 || ch == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out << buf;
    } else if (ch < 0x80) {
      out << static_cast<char>(ch);
    } else {
      // A whole, shortest-form UTF-8 sequence passes; any other byte stands for itself.
      size_t len = ch >= 0xc2 && ch <= 0xdf   ? 2
                   : ch >= 0xe0 && ch <= 0xef ? 3
                   : ch >= 0xf0 && ch <= 0xf4 ? 4
                                              : 0;
      bool whole = len != 0 && i + len <= n;
      for (size_t k = 1; whole && k < len; ++k) whole = (p[i + k] & 0xc0) == 0x80;
      if (whole && len == 3 && ((ch == 0xe0 && p[i + 1] < 0xa0) || (ch == 0xed && p[i + 1] >= 0xa0)))
        whole = false;
      if (whole && len == 4 && ((ch == 0xf0 && p[i + 1] < 0x90) || (ch == 0xf4 && p[i + 1] >= 0x90)))
        whole = false;
      if (whole) {
        out.write(text.data() + i, static_cast<std::streamsize>(len));
        i += len - 1;
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", ch);
        out << buf;
      }
    }
  }
  out << '"';
}

}  // namespace

std::string TimelineStateText(int state) {
  const char* name = StateName(state);
  if (name == StateNames[0].text && state != 0) return "state " + std::to_string(state);
  std::string text = name;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string TimelineMarkText(const TimelineMark& mark) {
  switch (mark.kind) {
    case TimelineMarkKind::kExit:
      return "exit code " + std::to_string(mark.value);
    case TimelineMarkKind::kSignal:
      return "signal " + std::to_string(mark.value);
    default:
      return TimelineMarkName(mark.kind);
  }
}

namespace {

// The start of an event; the caller adds its own fields and closes it.
void Event(std::ostream& out, bool& first, const std::string& name, const char* ph, int64_t ts, int tid) {
  out << (first ? "\n" : ",\n") << "{\"name\":";
  first = false;
  PutString(out, name);
  out << ",\"ph\":\"" << ph << "\",\"ts\":" << ts << ",\"pid\":" << kTracePid << ",\"tid\":" << tid;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

void WriteTraceJson(const Timeline& timeline, const std::string& project_name, std::ostream& out) {
  const int64_t now = timeline.Now();
  bool first = true;
  out << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
  Event(out, first, "process_name", "M", 0, 0);
  out << ",\"args\":{\"name\":";
  PutString(out, project_name);
  out << "}}";
  for (int i = 0; i < timeline.UnitCount(); ++i) {
    const TimelineUnit& unit = *timeline.Unit(i);
    const int tid = i + 1;
    Event(out, first, "thread_name", "M", 0, tid);
    out << ",\"args\":{\"name\":";
    PutString(out, unit.name);
    out << "}}";
    // Viewers sort threads by name unless told otherwise; the project's order is the map's.
    Event(out, first, "thread_sort_index", "M", 0, tid);
    out << ",\"args\":{\"sort_index\":" << i << "}}";
    for (const TimelineInterval& in : unit.intervals) {
      Event(out, first, TimelineStateText(in.state), "X", in.begin_us, tid);
      out << ",\"dur\":" << std::max<int64_t>(in.EndOr(now) - in.begin_us, 0)
          << ",\"cat\":\"state\",\"args\":{\"state\":" << in.state << "}}";
    }
    for (const TimelineMark& mark : unit.marks) {
      const bool end = mark.kind == TimelineMarkKind::kExit || mark.kind == TimelineMarkKind::kSignal;
      const bool dropped = mark.kind == TimelineMarkKind::kDropped;
      Event(out, first, TimelineMarkText(mark), "i", mark.at_us, tid);
      out << ",\"s\":\"t\",\"cat\":\"" << (end ? "end" : dropped ? "record" : "act") << "\"";
      if (end)
        out << ",\"args\":{\"" << (mark.kind == TimelineMarkKind::kExit ? "exit_code" : "signal")
            << "\":" << mark.value << "}";
      if (dropped) out << ",\"args\":{\"dropped\":" << mark.value << "}";
      out << "}";
    }
  }
  out << "\n]}\n";
}

std::string TraceJson(const Timeline& timeline, const std::string& project_name) {
  std::ostringstream out;
  WriteTraceJson(timeline, project_name, out);
  return out.str();
}

std::string TraceFileProblem(const std::string& path) {
  if (path.empty()) return "no file name given";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return path + " is a folder";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (access(path.c_str(), W_OK) != 0) return "can not write " + path + ": " + std::strerror(errno);
  } else if (errno != ENOENT) {
    return "can not use " + path + ": " + std::strerror(errno);
  }
  // The file is written beside itself and renamed into place, so its folder must take new files.
  const std::string folder = FolderOf(path);
  if (stat(folder.c_str(), &st) != 0)
    return "can not write " + path + ": the folder " + folder + " " +
           (errno == ENOENT ? "does not exist" : std::string("can not be used: ") + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return "can not write " + path + ": " + folder + " is not a folder";
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    return "can not write " + path + ": the folder " + folder + " does not allow it (" +
           std::strerror(errno) + ")";
  return "";
}

bool WriteTraceFile(const Timeline& timeline, const std::string& project_name, const std::string& path,
                    std::string& error) {
  error = TraceFileProblem(path);
  if (!error.empty()) return false;
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error = "can not write " + path + ": " + std::strerror(errno);
    return false;
  }
  const std::string json = TraceJson(timeline, project_name);
  size_t done = 0;
  int failure = 0;
  while (done < json.size() && failure == 0) {
    const ssize_t w = write(fd, json.data() + done, json.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0)
      failure = errno;
    else
      done += static_cast<size_t>(w);
  }
  // mkstemp's file is the owner's alone; a trace is meant to be opened by others' viewers too.
  if (failure == 0 && fchmod(fd, 0644) != 0) failure = errno;
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    unlink(temp.c_str());
    error = "can not write " + path + ": " + std::strerror(failure);
    return false;
  }
  return true;
}

}  // namespace zn::core
