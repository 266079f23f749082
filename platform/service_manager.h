// Installing a program as a systemd service: the unit file, enabling, stopping, disabling, removing.
// Errors come back as text ready for a user ("No such file or directory (0x2)").
//
// $ZENTHRA_SYSTEMD_UNIT_DIR names another folder for the unit file; while it is set, systemctl is
// never called (enable, disable, stop and reload are skipped and the service counts as not running),
// so tests can install and remove without touching the system.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ServiceUnit {
  std::string name;  // without ".service"
  std::string description;
  std::string exec_path;                 // absolute path of the program, started without arguments
  std::vector<std::string> environment;  // NAME=value lines for the service's environment
  // The account the service runs as; empty runs it as root.
  std::string user;
  // Files of NAME=value lines read at each start ("-" in front: a missing file is no error); their
  // values win over `environment`.
  std::vector<std::string> environment_files;
  // A folder under /var/lib that the service's user owns and starts in.
  std::string state_directory;
  // No privileges gained through set-uid programs, the system read-only, homes read-only, a /tmp of
  // its own.
  bool sandboxed = false;
};

// The folder unit files go to: $ZENTHRA_SYSTEMD_UNIT_DIR, else /etc/systemd/system.
std::string UnitDirectory();
// True when $ZENTHRA_SYSTEMD_UNIT_DIR is set, i.e. systemctl is left alone.
bool ServiceManagerDetached();
std::string UnitFilePath(const std::string& name);

// The unit file: Type=notify (the program reports readiness itself) and KillMode=process, so that
// stopping the service ends only the server and never the programs it started.
std::string UnitFileText(const ServiceUnit& unit);

// "%s (0x%x)" of the system's text for an errno value.
std::string ErrnoText(int error);

// The unit folder exists and can be written.
bool OpenUnitDirectory(std::string* reason);
// Writes the unit file (refusing when one exists), reloads systemd and enables the unit. A failed
// enable removes the file again.
bool CreateServiceUnit(const ServiceUnit& unit, std::string* reason);
// The unit file exists.
bool OpenServiceUnit(const std::string& name, std::string* reason);
// systemctl's ActiveState of the unit ("active", "deactivating", "inactive", ...); "inactive" when
// detached or unknown.
std::string ServiceActiveState(const std::string& name);
// Asks systemd to stop the unit without waiting for it; false when it was not running.
bool RequestServiceStop(const std::string& name);
// Disables the unit, deletes its file and reloads systemd.
bool DeleteServiceUnit(const std::string& name, std::string* reason);

}  // namespace platform
