// How a unit's waits for the server look for the next message before they sleep: the length a
// connection gets, and the back-off that makes a look that keeps finding nothing stop looking.
#pragma once

#include <atomic>

#include "platform/spin_wait.h"
#include "zenthra/unit.h"

namespace zenthra::waits {

// The busy wait of a connection: the caller's, else ZENTHRA_UNIT_SPIN_US's, else the default.
int SpinFor(const Options& options);

// One kind of wait's looks. A look that finds nothing makes the next waits of its kind sleep at
// once, twice as many each time (up to 64), until a look succeeds again.
struct Backoff {
  int skip = 0;  // waits left that go straight to sleep
  int next = 1;  // how many the next look that finds nothing makes skip
};

// Looks at fd for up to us microseconds, unless the back-off says to sleep at once or the machine
// has no processor to spare. True when the message came during the look.
bool LookFirst(int fd, int us, platform::LoadCheck& load, Backoff* backoff);

// What the looks found, counted for the whole process.
struct Found {
  std::atomic<long> replies{0};  // a reply of the server's
  std::atomic<long> parked{0};   // what ended a parked wait: a packet, a barrier's release, a command
};
Found& found();

// Tests make the looks ignore how busy the machine is, so that they take the same path everywhere.
void IgnoreLoadForTesting(bool ignore);

}  // namespace zenthra::waits
