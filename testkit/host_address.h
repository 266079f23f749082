// A non-loopback IPv4 address of this host. It reaches this host's own listeners without being
// loopback, so it stands in for a peer of another host where a test has no network namespace.
#pragma once

#include <netinet/in.h>

#include <optional>

namespace testkit {

// The first such address of an interface, or nothing when the host has only loopback.
std::optional<in_addr> NonLoopbackAddress();

}  // namespace testkit
