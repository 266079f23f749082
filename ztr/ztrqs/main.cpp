// ztrqs, the queue server: ztrqs [--port N] [--quiet] [--spin US] [--senders K] [--register-within MS]
// [--deadlock-quiet MS] [--help] [--version].
#include <getopt.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/allow_list.h"
#include "platform/end_with_parent.h"
#include "platform/spin_wait.h"
#include "platform/terminal_keys.h"
#include "ztr/ztrqs/loop.h"
#include "ztr/ztrqs/senders.h"
#include "ztr/ztrqs/server.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "Usage: ztrqs [--port N] [--quiet] [--spin US] [--senders K] [--register-within MS]\n"
               "             [--deadlock-quiet MS]\n"
               "Runs the Zenthra queue server in the foreground.\n"
               "  --port N   TCP port to listen on (default %u; 0 lets the system choose)\n"
               "  --quiet    leave the lines traced for every message out of the output\n"
               "  --spin US  after serving a peer, look for the next message this many microseconds\n"
               "             before sleeping (0-%d, default 0): lower latency for a few busy peers, at the\n"
               "             cost of a processor while they talk\n"
               "  --senders K\n"
               "             send each turn's output on K threads, each connection always on the same one\n"
               "             (0-%d; 0 or 1: on the loop's own; default %d here, from the usable processors)\n"
               "  --register-within MS\n"
               "             drop a connection that has registered no project or unit this long after it\n"
               "             was accepted (100-3600000, default %d)\n"
               "  --deadlock-quiet MS\n"
               "             report a project none of whose units can go on once they have been quiet\n"
               "             this long (10-3600000, default %d; 0: never)\n"
               "  --help     show this text\n"
               "  --version  show the version\n"
               "Peers: those in ZENTHRA_QS_ALLOW (default 127.0.0.0/8); a peer on this host only when\n"
               "it runs as the server's own user, root, or a user in ZENTHRA_QS_ALLOW_USERS (names or\n"
               "uids, comma-separated).\n"
               "Keys while it runs: ESC ends it (as do Ctrl-C and SIGTERM), + and - change the idle\n"
               "wait, L lists the status, B lists the packet buffers, P pings the consoles.\n",
               ztrqs::kDefaultPort, platform::kMaxSpinUs, ztrqs::kMaxSenders, ztrqs::DefaultSenders(),
               ztrqs::kRegisterWithinMs, ztrqs::kDeadlockQuietMs);
}

bool ParseNumber(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

bool ParsePort(const char* text, uint16_t* port) {
  long value = 0;
  if (!ParseNumber(text, 0, 65535, &value)) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::EndWithParentFromEnvironment();
  uint16_t port = ztrqs::kDefaultPort;
  bool quiet = false;
  int spin_us = 0;
  int register_within_ms = ztrqs::kRegisterWithinMs;
  int deadlock_quiet_ms = ztrqs::kDeadlockQuietMs;
  int senders = ztrqs::DefaultSenders();
  enum {
    kPort = 'p',
    kQuiet = 'q',
    kSpin = 's',
    kRegisterWithin = 'r',
    kDeadlockQuiet = 'd',
    kSenders = 'k',
    kHelp = 'h',
    kVersion = 'V'
  };
  static const option kOptions[] = {{"port", required_argument, nullptr, kPort},
                                    {"quiet", no_argument, nullptr, kQuiet},
                                    {"spin", required_argument, nullptr, kSpin},
                                    {"senders", required_argument, nullptr, kSenders},
                                    {"register-within", required_argument, nullptr, kRegisterWithin},
                                    {"deadlock-quiet", required_argument, nullptr, kDeadlockQuiet},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {nullptr, 0, nullptr, 0}};
  int c = 0;
  // "+": the first word that is not an option ends them, and is refused below.
  while ((c = getopt_long(argc, argv, "+h", kOptions, nullptr)) != -1) {
    switch (c) {
      case kHelp:
        Usage(stdout);
        return 0;
      case kVersion:
        std::printf("ztrqs %s\n", ZENTHRA_VERSION);
        return 0;
      case kPort:
        if (!ParsePort(optarg, &port)) {
          std::fprintf(stderr, "ztrqs: '%s' is not a port number (0-65535)\n", optarg);
          return 2;
        }
        break;
      case kSpin:
        if (!platform::ParseSpinUs(optarg, &spin_us)) {
          std::fprintf(stderr, "ztrqs: '%s' is not a spin time (0-%d microseconds)\n", optarg,
                       platform::kMaxSpinUs);
          return 2;
        }
        break;
      case kSenders: {
        long k = 0;
        if (!ParseNumber(optarg, 0, ztrqs::kMaxSenders, &k)) {
          std::fprintf(stderr, "ztrqs: '%s' is not a number of senders (0-%d)\n", optarg, ztrqs::kMaxSenders);
          return 2;
        }
        senders = static_cast<int>(k);
        break;
      }
      case kRegisterWithin: {
        long ms = 0;
        if (!ParseNumber(optarg, 100, 3600000, &ms)) {
          std::fprintf(stderr, "ztrqs: '%s' is not a time to register within (100-3600000 milliseconds)\n",
                       optarg);
          return 2;
        }
        register_within_ms = static_cast<int>(ms);
        break;
      }
      case kDeadlockQuiet: {
        long ms = 0;
        if (!ParseNumber(optarg, 0, 3600000, &ms) || (ms > 0 && ms < 10)) {
          std::fprintf(stderr, "ztrqs: '%s' is not a quiet time (0, or 10-3600000 milliseconds)\n", optarg);
          return 2;
        }
        deadlock_quiet_ms = static_cast<int>(ms);
        break;
      }
      case kQuiet:
        quiet = true;
        break;
      default:  // getopt_long has named the option
        Usage(stderr);
        return 2;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "ztrqs: unknown argument '%s'\n", argv[optind]);
    Usage(stderr);
    return 2;
  }
  // A peer or an output reader that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);

  // The tables are large (every store and screen is made once here), so they live on the heap.
  auto server = std::make_unique<ztrqs::Server>();
  server->output.quiet = quiet;
  server->spin_us = spin_us;
  server->senders_wanted = senders;
  server->register_within_ms = register_within_ms;
  server->deadlock_quiet_ms = deadlock_quiet_ms;
  std::vector<std::string> rejected;
  server->allow = platform::AllowList::FromEnvironment(ztrqs::kAllowVariable, &rejected);
  for (const auto& entry : rejected)
    std::fprintf(stderr, "ztrqs: %s: ignored entry '%s'\n", ztrqs::kAllowVariable, entry.c_str());
  rejected.clear();
  server->local_users = platform::LocalUserList::FromEnvironment(ztrqs::kAllowUsersVariable, &rejected);
  for (const auto& entry : rejected)
    std::fprintf(stderr, "ztrqs: %s: ignored entry '%s' (no such user)\n", ztrqs::kAllowUsersVariable,
                 entry.c_str());
  platform::KeyInput keys(0);
  platform::KeyInput::CatchStopSignals();
  keys.Start();
  return ztrqs::RunServer(*server, port, &keys);
}
