// Which peers a remote-execute server serves: loopback always, plus the addresses and networks named
// in $ZENTHRA_REXEC_ALLOW (comma-separated "a.b.c.d" or "a.b.c.d/n"). Anyone else is turned away
// before a byte of their request is read, since a request runs a program on this host.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rexec {

inline constexpr const char* kAllowVariable = "ZENTHRA_REXEC_ALLOW";

class AllowList {
 public:
  // Loopback (127.0.0.0/8) only.
  AllowList();

  // Loopback plus the entries of text. Entries that do not parse are left out (so a typing error
  // never widens the list) and returned in *rejected.
  static AllowList FromText(const std::string& text, std::vector<std::string>* rejected);
  static AllowList FromEnvironment(std::vector<std::string>* rejected);

  bool Allows(const in_addr& address) const;
  // "127.0.0.0/8, 10.1.0.0/16" for a start-up line.
  std::string Describe() const;

 private:
  struct Network {
    uint32_t address;  // host byte order, already masked
    int prefix;
  };
  bool Add(const std::string& entry);

  std::vector<Network> networks_;
};

}  // namespace rexec
