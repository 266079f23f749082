// echo: asks for a line typed into its screen, waiting in the SCANF state, and prints it back.
#include <cstdlib>
#include <string>

#include "example_unit.h"

int main(int argc, char** argv) {
  auto unit = example::Register(argc, argv, "zenthra-echo", "[LINES]");
  if (!unit) return 1;
  int lines = example::OwnCount(argc) > 1 ? std::atoi(argv[1]) : 1;

  zenthra::Status s = unit->ReportRunning();
  for (int i = 1; i <= lines && s == zenthra::Status::kOk; ++i) {
    s = unit->Print("type a line and press Enter: ");
    std::string line;
    if (s == zenthra::Status::kOk) s = unit->ReadLine(&line);
    if (s == zenthra::Status::kOk)
      s = unit->Print("you typed '%s' (%zu characters)\n", line.c_str(), line.size());
  }
  return unit->Finish(s);
}
