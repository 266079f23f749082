#include "testkit/server_process.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/rexec_client.h"

namespace testkit {

bool Accepts(uint16_t port) {
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  int err = 0;
  int fd = platform::TcpConnect(loopback, port, 200, &err);
  if (fd < 0) return false;
  platform::CloseSocket(fd);
  return true;
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& args, uint16_t port,
                             const std::string& log_path, const ServesCheck& serves, int timeout_ms)
    : name_(program.substr(program.rfind('/') + 1)), port_(port), log_path_(log_path) {
  if (log_path_.empty()) {
    char pattern[] = "/tmp/zenthra-server-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("mkstemp() failed");
    close(fd);
    log_path_ = pattern;
    own_log_ = true;
  }
  // A server that traces every message would fill a pipe nobody reads; a file never fills.
  std::string command = "exec \"$0\"";
  for (size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  command += " >\"" + log_path_ + "\" 2>&1";
  std::vector<std::string> sh_args{"-c", command, program};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  process_ = std::make_unique<Process>("/bin/sh", sh_args);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline && process_->Running()) {
    if (serves ? serves(*this) : Accepts(port_)) {
      ready_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServerProcess::~ServerProcess() {
  process_->Kill();
  if (own_log_) std::remove(log_path_.c_str());
}

std::string ServerProcess::Output() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string ServerProcess::Tail(size_t max_bytes) const {
  std::string out = Output();
  if (out.size() > max_bytes) out = "...\n" + out.substr(out.size() - max_bytes);
  return "---- " + name_ + " output ----\n" + out;
}

ServerProcess::ServesCheck ServerProcess::Printed(const std::string& text) {
  return [text](const ServerProcess& server) { return server.Output().find(text) != std::string::npos; };
}

std::unique_ptr<ServerProcess> StartQueueServer(uint16_t port, const std::string& log_path,
                                                const ServerProcess::ServesCheck& serves) {
  if (port == 0) port = FreePort();
  std::vector<std::string> args{"--port", std::to_string(port)};
  // A test run may fix the server's busy wait, so that the same tests run with and without it.
  if (const char* spin = std::getenv("ZENTHRA_TEST_QS_SPIN")) {
    args.push_back("--spin");
    args.push_back(spin);
  }
  return std::make_unique<ServerProcess>(BinPath("ztrqs"), args, port, log_path, serves);
}

void BinFirstOnPath() {
  std::string bin = BinPath("");
  bin.pop_back();  // its trailing '/'
  const char* path = std::getenv("PATH");
  if (path != nullptr && std::string(path).rfind(bin + ":", 0) == 0) return;
  setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

std::unique_ptr<ServerProcess> StartRexecServer(uint16_t port, const std::string& log_path) {
  if (port == 0) port = FreePort();
  BinFirstOnPath();
  return std::make_unique<ServerProcess>(
      BinPath("RUNHOSTSV"), std::vector<std::string>{"-go", std::to_string(port)}, port, log_path,
      [](const ServerProcess& server) { return RexecKill(server.port(), 0).has_value(); });
}

}  // namespace testkit
