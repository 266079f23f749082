#include "testkit/sshd_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/port_below_ephemeral.h"
#include "testkit/process.h"

namespace testkit {
namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";  // sshd refuses to start unless named by its full path

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return connected;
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
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

bool SshdServer::KeyGen(const std::string& path) {
  Process keygen("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "zenthra-test", "-f", path});
  keygen.Drain(10000);
  return keygen.Wait(5000) == 0;
}

bool SshdServer::Up() {
  char pattern[] = "/tmp/zenthra-sshd.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return error_ = "mkdtemp failed", false;
  dir_ = pattern;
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
