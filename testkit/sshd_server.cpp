#include "testkit/sshd_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/port_below_ephemeral.h"
#include "testkit/process.h"
#include "testkit/server_process.h"

namespace testkit {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";  // sshd refuses to start unless named by its full path

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

std::string SshdServer::SkipReason() {
  if (geteuid() != 0) return "a private sshd needs root; skipped";
  if (access(kSshd, X_OK) != 0) return "sshd is not installed (scripts/install-deps.sh installs it); skipped";
  return "";
}

SshdServer::SshdServer() {
  ok_ = SkipReason().empty() && Up();
  if (!ok_ && error_.empty()) error_ = SkipReason();
}

SshdServer::~SshdServer() {
  sshd_.Stop();
}

bool SshdServer::KeyGen(const std::string& path) {
  Process keygen("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "zenthra-test", "-f", path});
  keygen.Drain(10000);
  return keygen.Wait(5000) == 0;
}

bool SshdServer::Up() {
  try {
    temp_ = std::make_unique<TempDir>("sshd");
  } catch (const std::exception& e) {
    return error_ = e.what(), false;
  }
  dir_ = temp_->path();
  const passwd* pw = getpwuid(geteuid());
  if (pw == nullptr) return error_ = "no passwd entry for this user", false;
  user_ = pw->pw_name;
  // sshd's privilege separation needs its folder; a machine without a running sshd may lack it.
  mkdir("/run/sshd", 0755);
  if (!KeyGen(dir_ + "/host_key") || !KeyGen(dir_ + "/id_ed25519"))
    return error_ = "ssh-keygen failed", false;
  std::filesystem::copy_file(dir_ + "/id_ed25519.pub", dir_ + "/authorized_keys");
  port_ = PortsBelowEphemeralRange();

  std::ostringstream server;
  server << "Port " << port_ << "\nListenAddress " << host_ << "\n"
         << "HostKey " << dir_ << "/host_key\n"
         << "PidFile " << dir_ << "/sshd.pid\n"
         << "AuthorizedKeysFile " << dir_
         << "/authorized_keys\n"
         // The keys live in a temporary folder that sshd's ownership checks would refuse.
         << "StrictModes no\n"
         << "PubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
         << "PermitRootLogin prohibit-password\nUsePAM no\n"
         << "AllowUsers " << user_ << "\n"
         << "X11Forwarding no\nAllowTcpForwarding no\nPrintMotd no\nLogLevel VERBOSE\n";
  if (!WriteFile(dir_ + "/sshd_config", server.str())) return error_ = "cannot write sshd_config", false;

  const std::string host_pub = ReadFile(dir_ + "/host_key.pub");
  std::ostringstream known;
  known << "[" << host_ << "]:" << port_ << " " << host_pub.substr(0, host_pub.rfind(' ')) << "\n";
  if (!WriteFile(dir_ + "/known_hosts", known.str())) return error_ = "cannot write known_hosts", false;
  client_config_ = dir_ + "/ssh_config";
  std::ostringstream client;
  client << "Host *\n  IdentityFile " << dir_ << "/id_ed25519\n  IdentitiesOnly yes\n"
         << "  UserKnownHostsFile " << dir_ << "/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
         << "  StrictHostKeyChecking yes\n  BatchMode yes\n  LogLevel ERROR\n";
  if (!WriteFile(client_config_, client.str())) return error_ = "cannot write ssh_config", false;

  if (!sshd_.Start({kSshd, "-D", "-e", "-f", dir_ + "/sshd_config"}, dir_ + "/sshd.log"))
    return error_ = "cannot start sshd", false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!Accepts(port_)) {
    if (!sshd_.Running() || std::chrono::steady_clock::now() >= deadline)
      return error_ = "sshd did not come up:\n" + ReadFile(dir_ + "/sshd.log"), false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testkit
