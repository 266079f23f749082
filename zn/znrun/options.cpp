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
         "names (a project of that name already registered there is attached and\n"
         "refreshed), starts every unit through the remote-execute server of its host\n"
         "(as Unit > Rexec does), answers the queue server's notifications and prints\n"
         "  NAME: STATE      each state change of a unit (U1: RUNNING)\n"
         "  NAME> text       each line a unit prints on its screen\n"
         "Characters typed on standard input go to the unit that waits for input\n"
         "(state SCANF), one line each time it asks.\n"
         "\n"
         "It ends when every unit has completed (exit code 0), or when a unit could not\n"
         "be started, did not register in time, lost its connection, or waits for input\n"
         "after standard input has ended, or when the time limit passes or Ctrl+C is\n"
         "pressed (exit code 1, naming the units that did not complete); units it\n"
         "started that are still running are then killed. Then it unregisters the\n"
         "project. Exit code 2: bad command line, unreadable project file, or no queue\n"
         "server.\n"
         "\n"
         "options:\n"
         "  --timeout S   end the run after S seconds (default: no limit)\n"
         "  --keep        leave the project registered (and its units running) at the end\n"
         "  --local       first start ztrqs --port P and RUNHOSTSV -go P on this host for\n"
         "                every queue server and remote-execute server the file names on\n"
         "                a local address that does not answer yet (RUNHOSTSV with the\n"
         "                directory of znrun itself first on PATH, so the example programs\n"
         "                are found), and end them when the run ends\n"
         "  --verbose     also write the console's log lines to standard error\n"
         "  --help        this text\n";
}
