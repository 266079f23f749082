// The service manager's readiness protocol: state lines such as "READY=1" sent as one datagram to the
// unix socket named by $NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class NotifySocket {
 public:
  // The socket named by $NOTIFY_SOCKET, or nothing when the variable is unset, empty or not a usable
  // name. With unset_environment the variable is removed, so programs started later do not inherit it
  // and cannot speak for this service.
  static std::optional<NotifySocket> FromEnvironment(bool unset_environment);
  explicit NotifySocket(std::string address) : address_(std::move(address)) {}

  // Sends the newline-separated assignments as one datagram. False with *err set when it was not sent.
  bool Send(std::string_view state, int* err = nullptr) const;

  const std::string& address() const { return address_; }

 private:
  std::string address_;
};

}  // namespace platform
