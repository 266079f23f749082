// hello: the smallest unit. It prints a greeting and a few numbered lines, then completes.
#include <cstdlib>

#include "example_unit.h"

int main(int argc, char** argv) {
  auto unit = example::Register(argc, argv, "zenthra-hello", "[LINES]");
  if (!unit) return 1;
  int lines = example::OwnCount(argc) > 1 ? std::atoi(argv[1]) : 3;

  zenthra::Status s = unit->ReportRunning();
  if (s == zenthra::Status::kOk)
    s = unit->Print("Hello from unit %s (address %04X) of project %s.\n", unit->name().c_str(),
                    unit->address(), unit->project().c_str());
  for (int i = 1; i <= lines && s == zenthra::Status::kOk; ++i) s = unit->Print("line %d of %d\n", i, lines);
  if (s == zenthra::Status::kOk) s = unit->Print("done\n");
  return unit->Finish(s);
}
