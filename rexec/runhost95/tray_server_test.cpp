// runhost95 without its windows: the port its command line gives, and the listening socket's set-up
// with the lines the trace window shows.
#include "rexec/runhost95/tray_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/net.h"
#include "rexec/runhost95/command_line.h"
#include "testkit/free_port.h"

namespace {

class CapturingSink : public rexec::LogSink {
 public:
  void Write(rexec::Severity, std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

TEST(Runhost95CommandLine, PortAndTitle) {
  struct Case {
    const char* text;
    uint16_t port;
  };
  const Case cases[] = {
      {"2000", 2000},    {"", 1999},
      {"0", 1999},       {"abc", 1999},
      {"67536", 2000},   {"65536", 1999},
      {" +2001x", 2001}, {"-1", 65535},
      {"12 34", 12},     {"1999999999999", 1999999999999 % 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(rexec::runhost95::PortFromCommandLine(c.text), c.port) << c.text;
  EXPECT_EQ(rexec::runhost95::WindowTitle(2000), "Vorod Iverave (2000)");
  const char* argv[] = {"runhost95", "2000", "x"};
  EXPECT_EQ(rexec::runhost95::CommandLineText(3, argv), "2000 x");
  EXPECT_EQ(rexec::runhost95::CommandLineText(1, argv), "");
}

TEST(Runhost95Listening, LinesOfASuccessfulStart) {
  setenv(rexec::kAllowVariable, "10.1.0.0/16, bogus, 10.2.3.4/16", 1);
  CapturingSink sink;
  const uint16_t port = testkit::FreePort();
  rexec::runhost95::TrayServer server(port, sink);
  ASSERT_TRUE(server.StartListening());
  unsetenv(rexec::kAllowVariable);
  ASSERT_GE(server.listen_fd(), 0);
  EXPECT_NE(fcntl(server.listen_fd(), F_GETFL) & O_NONBLOCK, 0) << "accept must not block the window";
  EXPECT_EQ(platform::LocalPort(server.listen_fd()), port);
  const std::vector<std::string> expected = {
      "bind() OK socket:" + std::to_string(server.listen_fd()) + " port:" + std::to_string(port),
      "ZENTHRA_REXEC_ALLOW: '10.2.3.4/16' has host bits set; taken as 10.2.0.0/16",
      "ZENTHRA_REXEC_ALLOW: ignored entry 'bogus'",
      "Allowed peers: 127.0.0.0/8, 10.1.0.0/16, 10.2.0.0/16; local users: " +
          platform::LocalUserList().Describe(),
  };
  ASSERT_EQ(sink.lines.size(), 5u);
  EXPECT_EQ(sink.lines[0].rfind("Running Linux ", 0), 0u) << sink.lines[0];
  EXPECT_NE(sink.lines[0].find(" xx Running"), std::string::npos) << sink.lines[0];
  EXPECT_EQ(std::vector<std::string>(sink.lines.begin() + 1, sink.lines.end()), expected);

  // A readiness with nothing pending (the peer went away) serves nothing.
  server.OnSocketEvent();
  ASSERT_EQ(sink.lines.size(), 6u);
  EXPECT_EQ(sink.lines[5], "FD_ACCEPT");
  server.StopListening();
  EXPECT_EQ(server.listen_fd(), -1);
}

TEST(Runhost95Listening, PortInUseIsABindError) {
  int holder = platform::TcpListen(0, 4, nullptr, nullptr);
  ASSERT_GE(holder, 0);
  CapturingSink sink;
  rexec::runhost95::TrayServer server(platform::LocalPort(holder), sink);
  EXPECT_FALSE(server.StartListening());
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[1], "bind() - error, nr " + std::to_string(EADDRINUSE));
  server.StopListening();
  EXPECT_EQ(server.listen_fd(), -1);
  server.OnSocketEvent();  // without a socket there is nothing to serve, and nothing is logged
  EXPECT_EQ(sink.lines.size(), 2u);
  platform::CloseSocket(holder);
}

}  // namespace
