// A private sshd for a test: on a free loopback port, with its own host key and a key pair made for
// the test, and a client configuration (identity, known hosts in the same folder) with which
// `ssh -F config -o BatchMode=yes -p PORT -l USER 127.0.0.1` logs in without a prompt. Ended by its
// id when the object goes. Needs root (sshd changes to the user it logs in).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testkit/child_daemon.h"
#include "testkit/temp_dir.h"

namespace testkit {

class SshdServer {
 public:
  SshdServer();
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  // Empty when sshd can be started here, else why not (for GTEST_SKIP).
  static std::string SkipReason();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }  // 127.0.0.1
  const std::string& user() const { return user_; }  // who may log in: the user running the test
  const std::string& client_config() const { return client_config_; }
  // {"-F", client_config()}: what an ssh needs in front of its own options to use this server.
  std::vector<std::string> client_options() const { return {"-F", client_config_}; }
  const std::string& dir() const { return dir_; }

 private:
  bool Up();
  bool KeyGen(const std::string& path);

  std::unique_ptr<TempDir> temp_;  // first made, last gone: after sshd
  std::string dir_, host_ = "127.0.0.1", user_, client_config_;
  uint16_t port_ = 0;
  ChildDaemon sshd_;
  bool ok_ = false;
  std::string error_;
};

}  // namespace testkit
