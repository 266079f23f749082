// Which peers a remote-execute server serves: loopback always, plus the addresses and networks
// named in $ZENTHRA_REXEC_ALLOW. A request runs a program on this host, so anyone else is turned
// away before a byte of it is read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/allow_list.h"

namespace rexec {

inline constexpr const char* kAllowVariable = "ZENTHRA_REXEC_ALLOW";

class AllowList : public platform::AllowList {
 public:
  AllowList() = default;
  explicit AllowList(platform::AllowList list) : platform::AllowList(std::move(list)) {}

  static AllowList FromText(const std::string& text, std::vector<std::string>* rejected,
                            std::vector<std::string>* warnings = nullptr) {
    return AllowList(platform::AllowList::FromText(text, rejected, warnings));
  }
  static AllowList FromEnvironment(std::vector<std::string>* rejected,
                                   std::vector<std::string>* warnings = nullptr) {
    return AllowList(platform::AllowList::FromEnvironment(kAllowVariable, rejected, warnings));
  }
};

}  // namespace rexec
