// znrun's command line.
#include "zn/znrun/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace zn::znrun {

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
  enum { kKeep = 1000, kAttach, kLocal, kEnd, kNoTag, kTimeout, kVersion, kOnDeadlock, kTrace };
  static const option kOptions[] = {{"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, kVersion},
                                    {"keep", no_argument, nullptr, kKeep},
                                    {"attach", no_argument, nullptr, kAttach},
                                    {"local", no_argument, nullptr, kLocal},
                                    {"end", no_argument, nullptr, kEnd},
                                    {"no-tag", no_argument, nullptr, kNoTag},
                                    {"verbose", no_argument, nullptr, 'v'},
                                    {"timeout", required_argument, nullptr, kTimeout},
                                    {"on-deadlock", required_argument, nullptr, kOnDeadlock},
                                    {"trace", required_argument, nullptr, kTrace},
                                    {nullptr, 0, nullptr, 0}};
  // getopt_long wants a mutable argv; the words live in `words` for the whole parse.
  std::vector<std::string> words{"znrun"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  optind = 0;  // a fresh scan each call (GNU), so the parser can be used more than once
  opterr = 0;  // the reasons below say more than getopt's own
  int c = 0;
  while ((c = getopt_long(argc, argv.data(), ":hv", kOptions, nullptr)) != -1) {
    switch (c) {
      case 'h':
        options->help = true;
        break;
      case kVersion:
        options->version = true;
        break;
      case kKeep:
        options->keep = true;
        break;
      case kAttach:
        options->attach = true;
        break;
      case kLocal:
        options->local = true;
        break;
      case kEnd:
        options->end = true;
        break;
      case kNoTag:
        options->no_tag = true;
        break;
      case 'v':
        options->verbose = true;
        break;
      case kTimeout:
        if (!ReadSeconds(optarg, &options->timeout_s)) {
          *error = std::string("--timeout takes a whole number of seconds above 0, not '") + optarg + "'";
          return false;
        }
        break;
      case kOnDeadlock: {
        const std::string value = optarg;
        if (value != "report" && value != "stop") {
          *error = "--on-deadlock takes report or stop, not '" + value + "'";
          return false;
        }
        options->stop_on_deadlock = value == "stop";
        break;
      }
      case kTrace:
        if (*optarg == '\0') {
          *error = "--trace needs the name of the file to write";
          return false;
        }
        options->trace_file = optarg;
        break;
      case ':':
        *error = optopt == kOnDeadlock ? "--on-deadlock needs report or stop"
                 : optopt == kTrace    ? "--trace needs the name of the file to write"
                                       : "--timeout needs a number of seconds";
        return false;
      default:
        *error = std::string("unknown option '") + argv[static_cast<size_t>(optind) - 1] + "'";
        return false;
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (options->project_file.empty()) {
      options->project_file = argv[static_cast<size_t>(i)];
    } else {
      *error = std::string("only one project file, not also '") + argv[static_cast<size_t>(i)] + "'";
      return false;
    }
  }
  if (!options->help && !options->version && options->project_file.empty()) {
    *error = "no project file given";
    return false;
  }
  if (options->end && (options->local || options->attach || options->keep || !options->trace_file.empty())) {
    *error =
        "--end ends a run left behind on the file's servers; it takes no --local, --attach, --keep or "
        "--trace";
    return false;
  }
  return true;
}

const char* RunUsage() {
  return "usage: znrun [options] PROJECT_FILE\n"
         "       znrun --end PROJECT_FILE\n"
         "\n"
         "Runs a Zenthra project to its end without a display, as the console would:\n"
         "loads the project file, registers the project with the queue server the file\n"
         "names, starts every unit through the remote-execute server of its host (as\n"
         "Unit > Rexec does), answers the queue server's notifications and prints\n"
         "  NAME: STATE      each state change of a unit (U1: RUNNING)\n"
         "  NAME> text       each line a unit prints on its screen (a line it has begun\n"
         "                   is shown when it waits for input)\n"
         "  [NAME] text      what a unit's program writes to its stdout and stderr\n"
         "                   (with --local, and for units on srun: and ssh: hosts)\n"
         "Characters typed on standard input go to the unit that waits for input\n"
         "(state SCANF), one line each time it asks.\n"
         "\n"
         "The project file is only read; it is locked for the run, so a second run of\n"
         "it (or a console that has it open) is refused. A file with a line the loader\n"
         "skips or a unit the queue server would refuse is refused, every such line\n"
         "named. A project of the same name already registered is registered afresh\n"
         "when none of its units is live, and refused when some are, unless --attach.\n"
         "Every unit that can start is started; each that cannot is named with its\n"
         "cause. At the end it prints the time taken and every unit's final state,\n"
         "then how each unit spent the run (the share of it running, blocked in\n"
         "receive, at barriers, waiting for input and paused), kills the units it\n"
         "started that still run, and unregisters the project.\n"
         "\n"
         "exit codes: 0 every unit completed; 1 a unit did not complete (start failed,\n"
         "connection lost, waits for input after standard input ended), or the exit\n"
         "status of the first unit whose program ended without completing (its exit\n"
         "code, 128+N for signal N) when the run learned it; 2 bad command line or\n"
         "project file, no queue server, project in use, a --trace file that can not\n"
         "be written; 124 the time limit passed;\n"
         "125 a deadlock was reported and --on-deadlock=stop ended the run; 129\n"
         "SIGHUP; 130 SIGINT (Ctrl+C); 143 SIGTERM. A signal ends the run as its end\n"
         "does: units killed, project unregistered, servers of --local ended.\n"
         "\n"
         "options:\n"
         "  --timeout S   end the run after S seconds (default: no limit)\n"
         "  --on-deadlock=ACTION\n"
         "                what a deadlock the queue server reports (no unit of the project\n"
         "                can go on; it names who waits for whom) does: report (default)\n"
         "                prints it, stop also ends the run with exit code 125\n"
         "  --trace FILE  write the run's time line to FILE at its end, as a trace that\n"
         "                the common trace viewers open (Chrome Trace Event Format JSON:\n"
         "                one thread per unit, one event per state, marks for the\n"
         "                console's acts and the programs' ends); a FILE that can not\n"
         "                be written is refused before anything starts\n"
         "  --keep        leave the project registered (and its units running) at the end;\n"
         "                not for units on srun: or ssh: hosts, which end with the run\n"
         "  --attach      take over the run of a project already registered, when its\n"
         "                units are the file's; only units not yet live are started\n"
         "  --end         end a run of the file's project left behind (by --keep, or a\n"
         "                console that ended): BYE to every live unit, a kill for one\n"
         "                that stays, the project unregistered; exit 0 when nothing is left\n"
         "  --local       run on a queue server and remote-execute servers of its own,\n"
         "                started on free ports for this run and ended with it, in place\n"
         "                of those the file names on this host (the file is not changed;\n"
         "                servers already on the file's ports are never used); the\n"
         "                remote-execute servers find the programs beside znrun first on\n"
         "                PATH and tag what the units print; --keep is refused with it\n"
         "  --no-tag      the units' own output without \"[NAME] \" in front\n"
         "  --verbose     also write the console's log lines and all server lines\n"
         "  --help        this text\n"
         "  --version     the version\n";
}

}  // namespace zn::znrun
