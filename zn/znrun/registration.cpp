// The runner and the project: the file read under its lock, the project registered (afresh, or taken
// over with --attach), unregistered at the end, and a stranded run ended with --end.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "platform/net.h"
#include "zn/core/commands.h"
#include "zn/core/port_override.h"
#include "zn/core/project_file.h"
#include "zn/core/queue_client.h"
#include "zn/core/queue_link.h"
#include "zn/core/record_compare.h"
#include "zn/core/rexec_client.h"
#include "zn/core/unit_map.h"
#include "zn/znrun/run.h"
#include "zn/znrun/run_checks.h"
#include "zn/znrun/runner.h"

using namespace common;
using namespace zn::core;

namespace zn::znrun {

namespace {

// The file's bytes, read from the open descriptor; false when a read fails.
bool ReadAll(int fd, std::string* out) {
  char buf[8192];
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    out->append(buf, static_cast<size_t>(r));
  }
}

// Why a connection to the hub failed, as far as a fresh connection tells: refused, closed unanswered
// (an allow-list), or open and silent.
std::string HubCause(const std::string& host, uint16_t port) {
  in_addr address{};
  int err = 0;
  if (!platform::ResolveHost(host, &address, &err)) return "host name " + host + " not found";
  int fd = platform::TcpConnect(address, port, kPeerTimeoutMs, &err);
  if (fd < 0) {
    if (err == ECONNREFUSED) return "nothing listens there";
    return std::strerror(err);
  }
  // A queue server that refuses this host closes the connection at once, before any byte.
  pollfd p{fd, POLLIN, 0};
  std::string cause = "it does not answer as a queue server does";
  if (poll(&p, 1, 300) > 0) {
    char byte = 0;
    const ssize_t r = recv(fd, &byte, 1, 0);
    if (r == 0 || (r < 0 && errno == ECONNRESET))
      cause =
          "it closed the connection without an answer: the queue server may not allow this host "
          "(see its ZENTHRA_QS_ALLOW)";
  }
  platform::CloseSocket(fd);
  return cause;
}

}  // namespace

std::string Runner::HubWhere() const {
  return FieldText(console_.project.server_host) + ":" + std::to_string(HubPort(console_));
}

// The file is only read. Its lock is the one the console takes on a file it has open, held for the
// whole run, so two runs of one file, or a run and a console editing it, never meet.
bool Runner::Load() {
  Console& c = console_;
  const std::string& path = options_.project_file;
  SetRexecDefaults(c.tools_unit);
  ProjectDefaults(c);
  if (path.size() >= sizeof c.project.path) {
    SetupFailed("the path " + path + " is too long");
    return false;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT)
      SetupFailed("can not read " + path + ": there is no such file");
    else if (e == EACCES)
      SetupFailed("can not read " + path + ": permission denied (znrun needs to read it, not to write it)");
    else
      SetupFailed("can not read " + path + ": " + std::strerror(e));
    return false;
  }
  file_lock_fd_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetupFailed("can not read " + path + ": it is not a file");
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    SetupFailed(errno == EWOULDBLOCK ? "can not read " + path +
                                           ": it is in use (another znrun runs it, or a console has it open)"
                                     : "can not lock " + path + ": " + std::strerror(errno));
    return false;
  }
  std::string content;
  if (!ReadAll(fd, &content)) {
    SetupFailed("can not read " + path + ": " + std::strerror(errno));
    return false;
  }
  // The loader opens what it reads for itself; it is given a copy in memory, the file stays locked.
  const int copy = memfd_create("znrun-project", MFD_CLOEXEC);
  const bool copied =
      copy >= 0 && write(copy, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  std::vector<LoadProblem> problems;
  const std::string copy_path = "/proc/self/fd/" + std::to_string(copy);
  const int loaded = copied ? LoadStructure(c.project, copy_path.c_str(), &problems) : 1;
  if (copy >= 0) close(copy);
  if (loaded != 0) {
    SetupFailed("can not read " + path + ": " + std::strerror(copied ? EIO : errno));
    return false;
  }
  CopyField(c.project.path, path);
  c.project.dirty = 0;
  // A file half of which would run is refused whole: the user meant every line.
  if (!problems.empty()) {
    for (const LoadProblem& p : problems)
      std::fprintf(err_, "znrun: %s: %s\n", path.c_str(), LoadProblemText(p).c_str());
    SetupFailed(path + ": " + std::to_string(problems.size()) +
                (problems.size() == 1 ? " line does" : " lines do") +
                " not say a unit as the queue server takes it; nothing was registered");
    return false;
  }
  if (c.project.count == 0) {
    SetupFailed(path + " holds no units");
    return false;
  }
  file_ = c.project;
  return true;
}

void Runner::TellHubFailure(const std::string& where) {
  ui_.MessageBox("Register Project", "Can not establish connection with ZN Queue Server\n" + where,
                 MsgIcon::kError, MsgButtons::kOk);
  SetupFailed("the queue server " + where +
              " can not be used: " + HubCause(FieldText(console_.project.server_host), HubPort(console_)));
}

void Runner::UnregisterAndWait() {
  Console& c = console_;
  AsyncOff(c);
  ProjectUnregister(c);
  SocketAsyncOn(c);
  // The server reports every unit gone and then the end of the unregistration, which disconnects.
  const auto deadline = Clock::now() + std::chrono::milliseconds(4 * kPeerTimeoutMs);
  while (c.queue.connected() && Clock::now() < deadline) Pump(100);
  if (c.queue.connected()) ProjectDisconnect(c);
}

bool Runner::RegisterAfresh() {
  Console& c = console_;
  AsyncOff(c);
  const int r = ProjectRegister(c);
  if (r == 0) {
    SocketAsyncOn(c);
    return true;
  }
  if (c.queue.connected()) ProjectDisconnect(c);
  if (r == 1) TellHubFailure(HubWhere());
  return false;
}

// Registers the file's project. One already registered is taken over only with --attach and only
// when it is the file's; without it, it is replaced when none of its units is live.
bool Runner::Register() {
  Console& c = console_;
  const std::string where = HubWhere();
  const std::string name = Printable(FieldText(c.project.name));
  AsyncOff(c);
  const int r = ProjectRegister(c);
  was_registered_ = r == MSG_PROJECT_EXISTS;
  if (r != MSG_PROJECT_EXISTS) {
    if (c.queue.connected()) SocketAsyncOn(c);
    if (r == 0) return true;
    if (r == 1) {
      ProjectDisconnect(c);
      TellHubFailure(where);
    }
    return false;
  }
  // What is registered is looked at first; nothing of it is shown as this run's states.
  ui_.set_quiet(true);
  ServerCopy copy;
  if (ProjectDownload(c, copy) != 0) {
    ProjectDisconnect(c);
    ui_.set_quiet(false);
    SetupFailed("project " + name + " is registered on " + where + " but could not be read from there");
    return false;
  }
  // Whoever registered the name may not be this file's run: its records are compared, never taken.
  std::vector<std::string> differences;
  for (const RecordDifference& d : CompareUnitRecords(c.project, copy.records))
    differences.push_back("unit " + std::to_string(d.unit_id) + ", " + d.field + ": " + d.file_value +
                          " in the file, " + d.hub_value + " registered");
  std::string live;
  for (const UnitDefinition& held : copy.records) {
    if (!IsLiveState(held.state)) continue;
    live += (live.empty() ? "" : ", ") + Printable(FieldText(held.name)) + " (" + TrimmedStateName(held.state) + ")";
  }
  if (differences.empty())
    ProjectTakeServerCopy(c, copy, "Register Project");
  else if (copy.has_notification)
    AnswerNotification(c, copy.notification);
  if (options_.attach || options_.end) {
    if (!differences.empty()) {
      ProjectDisconnect(c);
      for (const auto& d : differences)
        std::fprintf(err_, "znrun: registered project %s on %s: %s\n", name.c_str(), where.c_str(),
                     d.c_str());  // the values come escaped
      SetupFailed("the project " + name + " registered on " + where + " is not the one in the file; " +
                  (options_.end ? "nothing of it was ended" : "nothing was started from it"));
      return false;
    }
    if (options_.end) {
      ui_.Forget();
      SocketAsyncOn(c);
      return true;
    }
    std::fprintf(err_, "znrun: attached to project %s on %s\n", name.c_str(), where.c_str());
    attached_ = true;
    ui_.Forget();
    ui_.set_quiet(false);
    SocketAsyncOn(c);
    // The states it has now are this run's first; a unit in SCANF asks for its line.
    for (int i = 0; i < c.project.count; ++i) ui_.UnitStateReported(i);
    return true;
  }
  if (!live.empty()) {
    ProjectDisconnect(c);
    SetupFailed("project " + name + " is already running on the queue server " + where + " (" + live +
                "); --attach takes that run over, --end ends it; nothing was started");
    return false;
  }
  std::fprintf(err_, "znrun: project %s was registered on %s with no unit live; it is registered afresh\n",
               name.c_str(), where.c_str());
  SocketAsyncOn(c);
  UnregisterAndWait();
  c.project = file_;
  ui_.Forget();
  ui_.set_quiet(false);
  return RegisterAfresh();
}

// Leaves the queue server: unregistered, unless the project is to be kept or belongs to a run of
// someone else whose units still work.
void Runner::Leave() {
  Console& c = console_;
  if (!c.queue.connected()) return;
  std::string others;
  if (attached_) {
    for (int i = 0; i < c.project.count; ++i) {
      auto it = runs_.find(FieldText(c.project.units[i].name));
      if ((it == runs_.end() || it->second.token == 0) && IsLiveState(c.project.units[i].state))
        others += (others.empty() ? "" : ", ") + Name(i);
    }
  }
  if (options_.keep || !others.empty()) {
    if (!others.empty())
      std::fprintf(err_, "znrun: %s stays registered: units this run did not start still work (%s)\n",
                   Printable(FieldText(c.project.name)).c_str(), others.c_str());
    DispatchCommand(c, IDM_PROJECT_DISCONNECT);
    return;
  }
  UnregisterAndWait();
}

int Runner::End() {
  Console& c = console_;
  if (!Load()) return kRunSetupFailed;
  const std::string where = HubWhere();
  const std::string name = Printable(FieldText(file_.name));
  ui_.set_quiet(true);
  if (!Register()) return kRunSetupFailed;
  if (!was_registered_) {
    // Registered just now: there was no run to end. The registration is taken back at once.
    UnregisterAndWait();
    std::fprintf(out_, "znrun: project %s was not registered on %s; nothing to end\n", name.c_str(),
                 where.c_str());
    return kRunCompleted;
  }

  // Every live unit is told BYE; one still live after a short while is killed through the file's
  // host with the token the queue server holds for it.
  std::vector<int> live;
  for (int i = 0; i < c.project.count; ++i)
    if (IsLiveState(c.project.units[i].state)) live.push_back(i);
  for (int i : live) {
    c.selected_unit = i;
    DispatchCommand(c, IDM_U_BYE);
  }
  c.selected_unit = -1;
  const auto still_live = [&] {
    for (int i : live)
      if (IsLiveState(c.project.units[i].state)) return true;
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  while (c.queue.connected() && still_live() && Clock::now() < deadline) Pump(100);
  int left = 0;
  for (int i : live) {
    UnitDefinition& u = c.project.units[i];
    std::string what = Name(i) + ": ";
    if (!IsLiveState(u.state)) {
      what += "ended after BYE";
    } else if (u.process_handle != 0 && KillUnit(c, u) != 0) {
      what += "killed (it did not end after BYE)";
    } else {
      what += "still " + TrimmedStateName(u.state) + ": it did not end after BYE and could not be killed";
      ++left;
    }
    std::fprintf(out_, "znrun: %s\n", what.c_str());
  }
  if (live.empty()) std::fprintf(out_, "znrun: no unit of %s was live\n", name.c_str());
  UnregisterAndWait();
  std::fprintf(out_, "znrun: project %s unregistered from %s\n", name.c_str(), where.c_str());
  std::fflush(out_);
  return left == 0 ? kRunCompleted : kRunUnitsFailed;
}

}  // namespace zn::znrun
