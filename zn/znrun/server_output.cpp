// What the remote-execute servers of --local and the srun and ssh launchers report: their lines about
// this project's units, the units' own output tagged with the unit's name, and the ends of the units'
// programs.
#include <unistd.h>

#include <cerrno>

#include "common/fixed_text.h"
#include "zn/core/unit_launch.h"
#include "zn/znrun/run_checks.h"
#include "zn/znrun/runner.h"

using namespace common;
using namespace zn::core;
using namespace zn::local;

namespace zn::znrun {

void Runner::ReadServer(LocalServers::Server& server) {
  char buf[4096];
  const ssize_t r = read(server.output_fd, buf, sizeof buf);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
  std::string& partial = partial_output_[server.output_fd];
  if (r <= 0) {
    if (!partial.empty()) OnServerLine(server, partial);
    partial.clear();
    close(server.output_fd);
    server.output_fd = -1;
    return;
  }
  for (ssize_t i = 0; i < r; ++i) {
    if (buf[i] == '\n') {
      OnServerLine(server, partial);
      partial.clear();
    } else if (partial.size() < 4096) {
      partial.push_back(buf[i]);
    }
  }
}

std::string Runner::UnitOfToken(uint32_t token, uint16_t port) const {
  for (const auto& [name, run] : runs_) {
    if (run.token != token) continue;
    for (int i = 0; i < file_.count; ++i)
      if (FieldText(file_.units[i].name) == name && file_.units[i].port == port) return name;
  }
  return "";
}

// The server's lines about this project's units are passed on, and so is what the units printed,
// tagged with the unit ("[worker1] text", as the server tags it); the server's other lines only with
// --verbose.
void Runner::OnServerLine(const LocalServers::Server& server, const std::string& line) {
  const std::string project = FieldText(file_.name);
  const std::string mark = "rexec " + std::to_string(server.port) + ": ";
  const RexecLine r = ClassifyRexecLine(line);
  switch (r.kind) {
    case RexecLine::Kind::kUnitOutput: {
      const TaggedLine tagged = SplitTag(line);
      if (tagged.tagged && !options_.no_tag)
        std::fprintf(out_, "[%s] %s\n", Printable(tagged.unit).c_str(), tagged.text.c_str());
      else
        std::fprintf(out_, "%s\n", tagged.text.c_str());
      break;
    }
    case RexecLine::Kind::kExecution: {
      bool ours = false;
      for (int i = 0; i < file_.count && !ours; ++i)
        ours = CommandIsUnit(r.command, project, FieldText(file_.units[i].name));
      if (ours || options_.verbose) std::fprintf(out_, "%s%s\n", mark.c_str(), line.c_str());
      break;
    }
    case RexecLine::Kind::kEnded: {
      const std::string unit = UnitOfToken(r.token, server.file_port);
      if (!unit.empty()) {
        UnitRun& run = runs_[unit];
        run.ended = r.end;
        run.end_status = r.status;
        run.ended_at = Clock::now();
        MarkEnd(unit, r);
      }
      // A program this run ended itself, or one that completed, is no news.
      const bool news = !unit.empty() && !runs_[unit].ended_by_run && !ui_.EverCompleted(unit);
      if (news || options_.verbose) std::fprintf(out_, "%s%s\n", mark.c_str(), line.c_str());
      break;
    }
    case RexecLine::Kind::kServer:
      if (options_.verbose) std::fprintf(out_, "%s%s\n", mark.c_str(), line.c_str());
      break;
  }
  std::fflush(out_);
}

// The server tells a signal apart from an exit code; the time line keeps the difference.
void Runner::MarkEnd(const std::string& unit, const RexecLine& r) {
  if (r.status < 0) return;
  for (int i = 0; i < console_.project.count; ++i) {
    if (FieldText(console_.project.units[i].name) != unit) continue;
    if (r.end.rfind("signal", 0) == 0 && r.status > 128)
      console_.timeline.Mark(i, TimelineMarkKind::kSignal, r.status - 128);
    else
      console_.timeline.Mark(i, TimelineMarkKind::kExit, r.status);
    return;
  }
}

void Runner::ReadLaunches() {
  for (const LaunchEvent& e : ServiceLaunches(console_)) {
    const char* tool = zn::launch::LaunchKindName(e.launcher);
    if (e.kind == LaunchEvent::Kind::kOutput) {
      const TaggedLine tagged = SplitTag(e.line);
      if (tagged.tagged && !options_.no_tag)
        std::fprintf(out_, "[%s] %s\n", Printable(tagged.unit).c_str(), tagged.text.c_str());
      else
        std::fprintf(out_, "%s\n", tagged.text.c_str());
      continue;
    }
    auto it = runs_.find(e.unit);
    const bool ours = it != runs_.end() && it->second.token == e.token;
    if (ours) {
      it->second.ended = LaunchedEndText(e.exit_code);
      it->second.end_status = e.exit_code;
      it->second.ended_at = Clock::now();
    }
    // As for a local server's report: a program this run ended itself, or one that completed, is no news.
    const bool news = ours && !it->second.ended_by_run && !ui_.EverCompleted(e.unit);
    if (news || options_.verbose)
      std::fprintf(out_, "%s: %s ended, %s\n", tool, Printable(e.unit).c_str(),
                   LaunchedEndText(e.exit_code).c_str());
  }
  std::fflush(out_);
}

}  // namespace zn::znrun
