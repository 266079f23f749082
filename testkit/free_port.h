// A TCP port on loopback that nothing listens on right now.
#pragma once

#include <cstdint>

namespace testkit {
uint16_t FreePort();
}
