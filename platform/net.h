// TCP helpers over POSIX sockets. Failing calls return -1 (or false) and leave the system's error
// number in *err, which callers log in decimal.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// The steps of setting up a listener, so a caller can report which one failed.
enum class ListenStep { kNone, kSocket, kBind, kListen };

// Called with the socket after each step that succeeded, so a caller can log between the steps.
using ListenStepDone = std::function<void(ListenStep step, int fd)>;

// A TCP socket bound to port on every local address (SO_REUSEADDR), listening with the backlog.
// Port 0 lets the system pick one (see LocalPort). On failure *failed names the step.
int TcpListen(uint16_t port, int backlog, ListenStep* failed, int* err, const ListenStepDone& step_done = {});

// Accepts one pending connection (TCP_NODELAY set, non-blocking when asked); peer_ip gets the dotted
// address and peer_port the port.
int TcpAccept(int listen_fd, std::string* peer_ip, uint16_t* peer_port, int* err, bool nonblocking = false);

// Connects to address:port, waiting at most timeout_ms. The socket is returned in blocking mode
// with TCP_NODELAY set. *err is ETIMEDOUT when the time ran out.
int TcpConnect(const in_addr& address, uint16_t port, int timeout_ms, int* err);

// Host to IPv4 address: a text that starts with a letter is looked up by name, anything else is read
// as a dotted address. False when neither gives an address.
bool ResolveHost(const std::string& host, in_addr* out, int* err);

bool SetBlocking(int fd, bool blocking, int* err);
bool SetNoDelay(int fd, int* err);

// The port a socket is bound to, 0 if unknown.
uint16_t LocalPort(int fd);
std::string DottedAddress(const in_addr& address);

// Closes fd when it is not negative and sets it to -1.
void CloseSocket(int& fd);

// The first of count consecutive ports nothing is bound to now on any address, picked at random from
// below the range the system hands out for outgoing connections and binds to port 0, so that neither
// can take one between the pick and a listener's bind. With no room below that range, a single port is
// the kernel's own choice. 0 when none was found.
uint16_t FreeListenPorts(int count = 1);

}  // namespace platform
