#include <limits.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/own_program.h"
#include "platform/process_launch.h"
#include "platform/service_manager.h"
#include "rexec/runhostsv/runhostsv.h"

namespace rexec::runhostsv {

namespace {
// A stop that systemd has not finished in this many one-second rounds is reported as failed.
constexpr int kStopRounds = 60;

constexpr const char* kUserVariable = "ZENTHRA_REXEC_USER";
constexpr const char* kDefaultUser = "zenthra";
// A PATH with the example units installed beside the program (PREFIX/bin/RUNHOSTSV,
// PREFIX/lib/zenthra/examples), so that the service finds them as a user's PATH would.
std::string ServicePath(const std::string& program) {
  std::string prefix = program.substr(0, program.rfind('/'));  // the program's folder
  prefix = prefix.substr(0, prefix.rfind('/'));
  return "PATH=/usr/local/bin:/usr/bin:/bin:" + prefix + "/lib/zenthra/examples";
}

bool UserNameIsPlain(const std::string& name) {
  if (name.empty() || name.size() > 32 || name[0] == '-') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

// The program the service runs: this one, unless this one lies in the build tree, whose files change
// with every build and may be unreadable for the service's user; then the installed one.
bool ServiceProgram(std::string* path, std::string* reason) {
  int error = 0;
  const std::string self = platform::OwnProgramPath(&error);
  if (self.empty()) {
    *reason = platform::ErrnoText(error);
    return false;
  }
  // Compared as the kernel names this program: with links resolved.
  char tree_path[PATH_MAX];
  const std::string tree =
      std::string(realpath(ZENTHRA_BUILD_TREE, tree_path) != nullptr ? tree_path : ZENTHRA_BUILD_TREE) + "/";
  if (self.compare(0, tree.size(), tree) != 0) {
    *path = self;
    return true;
  }
  const std::string installed = std::string(ZENTHRA_INSTALLED_BINDIR) + "/" + kProgramWord;
  if (access(installed.c_str(), X_OK) == 0) {
    *path = installed;
    return true;
  }
  *reason = self + " is in the build tree; install it (cmake --install) and run " + kProgramWord +
            " -install from there";
  return false;
}

// The service's user: $ZENTHRA_REXEC_USER, else "zenthra", which is made a system user when it does
// not exist (except while a test's unit folder stands in for systemd's: the machine stays as it is).
bool ServiceUser(std::string* user, std::string* reason) {
  const char* named = std::getenv(kUserVariable);
  *user = named != nullptr && *named != '\0' ? named : kDefaultUser;
  if (!UserNameIsPlain(*user)) {
    *reason = std::string(kUserVariable) + " '" + *user + "' is not a user name";
    return false;
  }
  if (getpwnam(user->c_str()) != nullptr) return true;
  if (*user != kDefaultUser) {
    *reason = "no such user '" + *user + "' (" + kUserVariable + ")";
    return false;
  }
  if (platform::ServiceManagerDetached()) return true;
  platform::LaunchOptions options;
  options.own_session = false;
  options.program_directory = false;
  const platform::LaunchResult made =
      platform::LaunchProcess({"useradd", "--system", "--user-group", "--home-dir", "/nonexistent",
                               "--no-create-home", "--shell", "/usr/sbin/nologin", *user},
                              options);
  int status = 0;
  if (made.pid > 0) {
    while (waitpid(made.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (made.pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || getpwnam(user->c_str()) == nullptr) {
    *reason = "useradd could not make the system user '" + *user + "'";
    return false;
  }
  std::printf("System user %s made.\n", user->c_str());
  return true;
}

}  // namespace

bool InstallService() {
  std::string path;
  std::string user;
  std::string reason;
  if (!ServiceProgram(&path, &reason)) {
    std::printf("Unable to install %s - %s\n", kDisplayName, reason.c_str());
    return false;
  }
  if (!platform::OpenUnitDirectory(&reason)) {
    std::printf("OpenSCManager failed - %s\n", reason.c_str());
    return false;
  }
  // Nothing is made for a service that exists already.
  if (platform::OpenServiceUnit(kServiceName, nullptr)) {
    std::printf("CreateService failed - %s\n", platform::ErrnoText(EEXIST).c_str());
    return false;
  }
  if (!ServiceUser(&user, &reason)) {
    std::printf("Unable to install %s - %s\n", kDisplayName, reason.c_str());
    return false;
  }
  platform::ServiceUnit unit;
  unit.name = kServiceName;
  unit.description = kDisplayName;
  unit.exec_path = path;
  unit.user = user == "root" ? "" : user;
  unit.environment.push_back(ServicePath(path));
  // Read at every start, so an allow-list or port is changed there, not by installing again.
  unit.environment_files.push_back("-/etc/default/zenthra");
  unit.state_directory = "zenthra";
  unit.sandboxed = true;
  // The allow-list in force at install time goes with the service as its default.
  if (const char* allow = std::getenv(rexec::kAllowVariable); allow != nullptr && *allow != '\0')
    unit.environment.push_back(std::string(rexec::kAllowVariable) + "=" + allow);
  std::fflush(stdout);
  const bool installed = platform::CreateServiceUnit(unit, &reason);
  if (installed) {
    std::printf("%s installed.\n", kDisplayName);
  } else {
    std::printf("CreateService failed - %s\n", reason.c_str());
  }
  std::fflush(stdout);
  return installed;
}

bool RemoveService() {
  std::string reason;
  if (!platform::OpenUnitDirectory(&reason)) {
    std::printf("OpenSCManager failed - %s\n", reason.c_str());
    return false;
  }
  if (!platform::OpenServiceUnit(kServiceName, &reason)) {
    std::printf("OpenService failed - %s\n", reason.c_str());
    return false;
  }
  bool stopped = true;
  if (platform::RequestServiceStop(kServiceName)) {
    std::printf("Stopping %s.", kDisplayName);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::string state = platform::ServiceActiveState(kServiceName);
    for (int round = 0; round < kStopRounds && state == "deactivating"; ++round) {
      std::printf(".");
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      state = platform::ServiceActiveState(kServiceName);
    }
    if (state == "inactive" || state == "failed") {
      std::printf("\n%s stopped.\n", kDisplayName);
    } else {
      std::printf("\n%s failed to stop.\n", kDisplayName);
      stopped = false;
    }
  }
  std::fflush(stdout);
  const bool removed = platform::DeleteServiceUnit(kServiceName, &reason);
  if (removed) {
    std::printf("%s removed.\n", kDisplayName);
  } else {
    std::printf("DeleteService failed - %s\n", reason.c_str());
  }
  std::fflush(stdout);
  // A service still running is not gone, even with its unit file deleted.
  return removed && stopped;
}

}  // namespace rexec::runhostsv
