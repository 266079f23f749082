#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process_launch.h"

namespace platform {

namespace {

constexpr const char* kDefaultUnitDirectory = "/etc/systemd/system";

void SetReason(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
}

// Runs systemctl with the arguments; its own output goes where ours goes. Returns the exit status
// (127 when it could not be started), with its output kept off stdout when quiet.
int Systemctl(const std::vector<std::string>& args, bool quiet, std::string* output = nullptr) {
  int out_pipe[2] = {-1, -1};
  LaunchOptions options;
  options.own_session = false;
  options.default_signals = false;
  options.program_directory = false;
  if (output != nullptr && pipe2(out_pipe, O_CLOEXEC) == 0) {
    options.stdout_fd = out_pipe[1];
  } else if (quiet) {
    options.stdout_fd = kNullFd;
  }
  if (quiet) options.stderr_fd = kNullFd;

  std::vector<std::string> words{"systemctl"};
  words.insert(words.end(), args.begin(), args.end());
  const LaunchResult launched = LaunchProcess(words, options);
  const pid_t pid = launched.pid;
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  if (pid < 0) {
    if (out_pipe[0] >= 0) close(out_pipe[0]);
    return 127;
  }
  if (out_pipe[0] >= 0) {
    char buf[256];
    ssize_t r;
    while ((r = read(out_pipe[0], buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR)) {
      if (r > 0) output->append(buf, static_cast<size_t>(r));
    }
    close(out_pipe[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string StatusText(const std::string& what, int status) {
  char text[128];
  std::snprintf(text, sizeof text, " exited with status %d (0x%x)", status, static_cast<unsigned>(status));
  return "systemctl " + what + text;
}

std::string UnitName(const std::string& name) {
  return name + ".service";
}

// A value on an Exec line: systemd would read % as a specifier and split at blanks.
std::string ExecWord(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%')
      out += "%%";
    else if (c == '\\' || c == '"')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return "\"" + out + "\"";
}

std::string EnvironmentWord(const std::string& assignment) {
  std::string out;
  for (char c : assignment) {
    if (c == '%')
      out += "%%";
    else if (c == '\\' || c == '"')
      out += std::string("\\") + c;
    else if (c != '\n')
      out += c;
  }
  return "\"" + out + "\"";
}

}  // namespace

std::string UnitDirectory() {
  const char* dir = std::getenv("ZENTHRA_SYSTEMD_UNIT_DIR");
  return dir != nullptr && *dir != '\0' ? dir : kDefaultUnitDirectory;
}

bool ServiceManagerDetached() {
  const char* dir = std::getenv("ZENTHRA_SYSTEMD_UNIT_DIR");
  return dir != nullptr && *dir != '\0';
}

std::string UnitFilePath(const std::string& name) {
  return UnitDirectory() + "/" + UnitName(name);
}

std::string UnitFileText(const ServiceUnit& unit) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + unit.description + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + ExecWord(unit.exec_path) + "\n";
  text += "KillMode=process\n";
  if (!unit.user.empty()) text += "User=" + unit.user + "\n";
  for (const auto& e : unit.environment) text += "Environment=" + EnvironmentWord(e) + "\n";
  for (const auto& f : unit.environment_files) text += "EnvironmentFile=" + f + "\n";
  if (!unit.state_directory.empty()) {
    text += "StateDirectory=" + unit.state_directory + "\n";
    text += "WorkingDirectory=/var/lib/" + unit.state_directory + "\n";
  }
  if (unit.sandboxed) {
    text += "NoNewPrivileges=yes\n";
    text += "ProtectSystem=strict\n";
    text += "ProtectHome=read-only\n";
    text += "PrivateTmp=yes\n";
  }
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

std::string ErrnoText(int error) {
  char text[300];
  std::snprintf(text, sizeof text, "%s (0x%x)", std::strerror(error), static_cast<unsigned>(error));
  return text;
}

bool OpenUnitDirectory(std::string* reason) {
  std::string dir = UnitDirectory();
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    SetReason(reason, ErrnoText(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetReason(reason, ErrnoText(ENOTDIR));
    return false;
  }
  if (access(dir.c_str(), W_OK) != 0) {
    SetReason(reason, ErrnoText(errno));
    return false;
  }
  return true;
}

bool CreateServiceUnit(const ServiceUnit& unit, std::string* reason) {
  std::string path = UnitFilePath(unit.name);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    SetReason(reason, ErrnoText(errno));
    return false;
  }
  std::string text = UnitFileText(unit);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      SetReason(reason, ErrnoText(w < 0 ? errno : EIO));
      close(fd);
      unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(w);
  }
  if (close(fd) != 0) {
    SetReason(reason, ErrnoText(errno));
    unlink(path.c_str());
    return false;
  }
  if (ServiceManagerDetached()) return true;

  Systemctl({"daemon-reload"}, true);
  int status = Systemctl({"enable", UnitName(unit.name)}, false);
  if (status != 0) {
    SetReason(reason, StatusText("enable", status));
    unlink(path.c_str());
    Systemctl({"daemon-reload"}, true);
    return false;
  }
  return true;
}

bool OpenServiceUnit(const std::string& name, std::string* reason) {
  if (access(UnitFilePath(name).c_str(), F_OK) != 0) {
    SetReason(reason, ErrnoText(errno));
    return false;
  }
  return true;
}

std::string ServiceActiveState(const std::string& name) {
  if (ServiceManagerDetached()) return "inactive";
  std::string out;
  Systemctl({"show", "--property=ActiveState", "--value", UnitName(name)}, true, &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out.empty() ? "inactive" : out;
}

bool RequestServiceStop(const std::string& name) {
  if (ServiceManagerDetached()) return false;
  std::string state = ServiceActiveState(name);
  if (state != "active" && state != "activating" && state != "reloading") return false;
  return Systemctl({"stop", "--no-block", UnitName(name)}, true) == 0;
}

bool DeleteServiceUnit(const std::string& name, std::string* reason) {
  if (!ServiceManagerDetached()) {
    int status = Systemctl({"disable", UnitName(name)}, false);
    if (status != 0) {
      SetReason(reason, StatusText("disable", status));
      return false;
    }
  }
  if (unlink(UnitFilePath(name).c_str()) != 0) {
    SetReason(reason, ErrnoText(errno));
    return false;
  }
  if (!ServiceManagerDetached()) Systemctl({"daemon-reload"}, true);
  return true;
}

}  // namespace platform
