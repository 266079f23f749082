// znrun's command line.
#include "zn/znrun/options.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool ReadSeconds(const std::string& text, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v <= 0 || v > 86400 * 365) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

bool ParseRunOptions(const std::vector<std::string>& args, RunOptions* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      options->help = true;
    } else if (a == "--keep") {
      options->keep = true;
    } else if (a == "--attach") {
      options->attach = true;
    } else if (a == "--local") {
      options->local = true;
    } else if (a == "--verbose" || a == "-v") {
      options->verbose = true;
    } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
      std::string value;
      if (a == "--timeout") {
        if (i + 1 >= args.size()) {
          *error = "--timeout needs a number of seconds";
          return false;
        }
        value = args[++i];
      } else {
        value = a.substr(10);
      }
      if (!ReadSeconds(value, &options->timeout_s)) {
        *error = "--timeout takes a whole number of seconds above 0, not '" + value + "'";
        return false;
      }
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      *error = "unknown option '" + a + "'";
      return false;
    } else if (options->project_file.empty()) {
      options->project_file = a;
    } else {
      *error = "only one project file, not also '" + a + "'";
      return false;
    }
  }
  if (!options->help && options->project_file.empty()) {
    *error = "no project file given";
    return false;
  }
  return true;
}

const char* RunUsage() {
  return "usage: znrun [options] PROJECT_FILE\n"
         "\n"
         "Runs a Zenthra project to its end without a display, as the console would:\n"
         "loads the project file, registers the project with the queue server the file\n"
         "names, starts every unit through the remote-execute server of its host (as\n"
         "Unit > Rexec does), answers the queue server's notifications and prints\n"
         "  NAME: STATE      each state change of a unit (U1: RUNNING)\n"
         "  NAME> text       each line a unit prints on its screen\n"
         "Characters typed on standard input go to the unit that waits for input\n"
         "(state SCANF), one line each time it asks.\n"
         "\n"
         "A project file with a line the loader skips or a unit the queue server would\n"
         "refuse is refused, every such line named. A project of the same name already\n"
         "registered is registered afresh when none of its units is live, and refused\n"
         "when some are, unless --attach. Every unit that can start is started; each\n"
         "that cannot is named with its cause. At the end it prints the time taken and\n"
         "every unit's final state, kills the units it started that still run, and\n"
         "unregisters the project.\n"
         "\n"
         "exit codes: 0 every unit completed; 1 a unit did not complete (start failed,\n"
         "program ended, connection lost, waits for input after standard input ended);\n"
         "2 bad command line or project file, no queue server, project in use; 124 the\n"
         "time limit passed; 130 SIGINT (Ctrl+C); 143 SIGTERM.\n"
         "\n"
         "options:\n"
         "  --timeout S   end the run after S seconds (default: no limit)\n"
         "  --keep        leave the project registered (and its units running) at the end\n"
         "  --attach      take over the run of a project already registered, when its\n"
         "                units are the file's; only units not yet live are started\n"
         "  --local       first start ztrqs --port P and RUNHOSTSV -go P on this host for\n"
         "                every queue server and remote-execute server the file names on\n"
         "                a local address that does not answer yet (RUNHOSTSV with the\n"
         "                directory of znrun itself first on PATH, so the example programs\n"
         "                are found), pass on their lines about the units and what the unit\n"
         "                programs print (\"unit output: ...\"), and end them when the run\n"
         "                ends (so --keep is refused with them)\n"
         "  --verbose     also write the console's log lines and all server lines\n"
         "  --help        this text\n";
}
