// The smallest unit there is: register with the queue server the console names, say so, complete.
#include <zenthra/unit.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  std::unique_ptr<zenthra::Unit> unit;
  zenthra::Status s = zenthra::Unit::Register(argc, argv, &unit);
  if (s != zenthra::Status::kOk) {
    std::fprintf(stderr, "outside-unit: %s\n", zenthra::StatusText(s));
    return 1;
  }
  s = unit->ReportRunning();
  if (s == zenthra::Status::kOk) s = unit->Print("built outside the tree, unit %s\n", unit->name().c_str());
  return unit->Finish(s);
}
