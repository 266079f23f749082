// Which peers a server serves: loopback always, plus the addresses and networks named in an
// environment variable (comma-separated "a.b.c.d" or "a.b.c.d/n"). Anyone else is turned away
// before a byte of theirs is read.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class AllowList {
 public:
  // Loopback (127.0.0.0/8) only.
  AllowList();

  // Loopback plus the entries of text. Entries that do not parse are left out (so a typing error
  // never widens the list) and returned in *rejected; so is a prefix of 0 on anything but 0.0.0.0,
  // which would let every host in. A network written with host bits set ("10.1.2.3/16") is taken as
  // its network, with a line for the operator in *warnings, since the entry may mean a narrower one.
  static AllowList FromText(const std::string& text, std::vector<std::string>* rejected,
                            std::vector<std::string>* warnings = nullptr);
  // The same for the text of the environment variable (unset: loopback only).
  static AllowList FromEnvironment(const char* variable, std::vector<std::string>* rejected,
                                   std::vector<std::string>* warnings = nullptr);

  bool Allows(const in_addr& address) const;
  // "127.0.0.0/8, 10.1.0.0/16" for a start-up line.
  std::string Describe() const;

 private:
  struct Network {
    uint32_t address;  // host byte order, already masked
    int prefix;
  };
  bool Add(const std::string& entry, std::vector<std::string>* warnings);
  static std::string Text(const Network& network);

  std::vector<Network> networks_;
};

}  // namespace platform
