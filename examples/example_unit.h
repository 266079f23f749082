// What every example unit does first: explain its arguments on --help, register, say why not.
#pragma once

#include <zenthra/unit.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace example {

// The unit, or nothing after the reason has been written to stderr. usage names the program's own
// arguments; the four the console appends follow them.
inline std::unique_ptr<zenthra::Unit> Register(int argc, char** argv, const char* program,
                                               const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: %s %s SERVER PORT PROJECT UNIT\n"
          "The last four arguments are appended by the console when it starts the unit:\n"
          "the queue server's address and port, the project name and the unit name.\n",
          program, usage);
      std::exit(0);
    }
  }
  std::unique_ptr<zenthra::Unit> unit;
  zenthra::UnitArgs args;
  zenthra::Status s = zenthra::ParseUnitArgs(argc, argv, &args);
  if (s == zenthra::Status::kOk) s = zenthra::Unit::Register(args, &unit);
  if (s != zenthra::Status::kOk) {
    if (s == zenthra::Status::kBadArguments)
      std::fprintf(stderr, "%s: %s\nusage: %s %s SERVER PORT PROJECT UNIT\n", program, zenthra::StatusText(s),
                   program, usage);
    else
      std::fprintf(stderr, "%s: registration of unit '%s' in project '%s' at %s:%u failed: %s\n", program,
                   args.unit.c_str(), args.project.c_str(), args.server.c_str(), args.port,
                   zenthra::StatusText(s));
    return nullptr;
  }
  return unit;
}

// The program's own arguments: argv[1] .. argv[OwnCount(argc) - 1].
inline int OwnCount(int argc) {
  return argc >= 5 ? argc - 4 : argc;
}

}  // namespace example
