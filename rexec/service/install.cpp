#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/service_manager.h"
#include "rexec/service/runhostsv.h"

namespace runhostsv {

namespace {
// A stop that systemd has not finished in this many one-second rounds is reported as failed.
constexpr int kStopRounds = 60;
}  // namespace

void InstallService() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) {
    std::printf("Unable to install %s - %s\n", kDisplayName, platform::ErrnoText(errno).c_str());
    return;
  }
  path[n] = '\0';

  std::string reason;
  if (!platform::OpenUnitDirectory(&reason)) {
    std::printf("OpenSCManager failed - %s\n", reason.c_str());
    return;
  }
  platform::ServiceUnit unit;
  unit.name = kServiceName;
  unit.description = kDisplayName;
  unit.exec_path = path;
  // The allow-list in force at install time goes with the service, which has no command line.
  if (const char* allow = std::getenv(rexec::kAllowVariable); allow != nullptr && *allow != '\0')
    unit.environment.push_back(std::string(rexec::kAllowVariable) + "=" + allow);
  std::fflush(stdout);
  if (platform::CreateServiceUnit(unit, &reason)) {
    std::printf("%s installed.\n", kDisplayName);
  } else {
    std::printf("CreateService failed - %s\n", reason.c_str());
  }
  std::fflush(stdout);
}

void RemoveService() {
  std::string reason;
  if (!platform::OpenUnitDirectory(&reason)) {
    std::printf("OpenSCManager failed - %s\n", reason.c_str());
    return;
  }
  if (!platform::OpenServiceUnit(kServiceName, &reason)) {
    std::printf("OpenService failed - %s\n", reason.c_str());
    return;
  }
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
    }
  }
  std::fflush(stdout);
  if (platform::DeleteServiceUnit(kServiceName, &reason)) {
    std::printf("%s removed.\n", kDisplayName);
  } else {
    std::printf("DeleteService failed - %s\n", reason.c_str());
  }
  std::fflush(stdout);
}

}  // namespace runhostsv
