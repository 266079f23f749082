#include "platform/allow_list.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace platform {

namespace {

uint32_t Mask(int prefix) {
  return prefix == 0 ? 0u : ~uint32_t{0} << (32 - prefix);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

AllowList::AllowList() {
  networks_.push_back({0x7f000000u, 8});
}

bool AllowList::Add(const std::string& entry, std::vector<std::string>* warnings) {
  std::string address_text = entry;
  int prefix = 32;
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    address_text = entry.substr(0, slash);
    std::string prefix_text = entry.substr(slash + 1);
    if (prefix_text.empty() || prefix_text.size() > 2 ||
        prefix_text.find_first_not_of("0123456789") != std::string::npos)
      return false;
    prefix = std::atoi(prefix_text.c_str());
    if (prefix > 32) return false;
  }
  in_addr address{};
  // inet_pton takes exactly the four-part dotted form, nothing shorter and no trailing text.
  if (inet_pton(AF_INET, address_text.c_str(), &address) != 1) return false;
  const uint32_t host = ntohl(address.s_addr);
  // "10.0.0.0/0" is more likely a slip than a wish to let the whole world run programs here.
  if (prefix == 0 && entry != "0.0.0.0/0") {
    if (warnings != nullptr)
      warnings->push_back("'" + entry + "' would allow every host; write 0.0.0.0/0 if that is meant");
    return false;
  }
  Network network{host & Mask(prefix), prefix};
  if (network.address != host && warnings != nullptr)
    warnings->push_back("'" + entry + "' has host bits set; taken as " + Text(network));
  networks_.push_back(network);
  return true;
}

AllowList AllowList::FromText(const std::string& text, std::vector<std::string>* rejected,
                              std::vector<std::string>* warnings) {
  AllowList list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = Trim(text.substr(start, comma - start));
    if (!entry.empty() && !list.Add(entry, warnings) && rejected != nullptr) rejected->push_back(entry);
    start = comma + 1;
  }
  return list;
}

AllowList AllowList::FromEnvironment(const char* variable, std::vector<std::string>* rejected,
                                     std::vector<std::string>* warnings) {
  const char* text = std::getenv(variable);
  return FromText(text != nullptr ? text : "", rejected, warnings);
}

bool AllowList::Allows(const in_addr& address) const {
  uint32_t host = ntohl(address.s_addr);
  for (const auto& n : networks_) {
    if ((host & Mask(n.prefix)) == n.address) return true;
  }
  return false;
}

std::string AllowList::Text(const Network& n) {
  in_addr a{};
  a.s_addr = htonl(n.address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return std::string(text) + "/" + std::to_string(n.prefix);
}

std::string AllowList::Describe() const {
  std::string out;
  for (const auto& n : networks_) {
    if (!out.empty()) out += ", ";
    out += Text(n);
  }
  return out;
}

}  // namespace platform
