#pragma once

// Descriptor helpers: every descriptor made here is close-on-exec from its
// creation, with run-time fallbacks where the kernel lacks the atomic forms.
// Failures raise plat::SystemException named after the call unless said
// otherwise.

#include <memory>
#include <set>

#include "io/IoPtr.h"

namespace io {
class Io;
class IpInfo;
}  // namespace io

namespace os {

// The process's one-time socket set-up, done on the first call only: ignores
// SIGPIPE unless someone installed a handler, saves the descriptor limit and
// raises the soft limit to the hard one (2^20 when that has no bound), as
// servers do: the loops wait in poll(), which watches any descriptor.
// Failures are logged only.
void initSockets();

// The process-wide DSCP value that applyDscp marks sockets with; 0 or less
// leaves sockets untouched.
void setDscp(int value);
int getDscp();
// Sets IP_TOS or IPV6_TCLASS to the DSCP value shifted left by 2 (ECN bits
// 0). Other families, a failing getsockname or setsockopt change nothing;
// a failing setsockopt is logged.
void applyDscp(int fd);
// applyDscp when fd is 0 or more.
void applyDscpIfValid(int fd);

// Sets or clears O_NONBLOCK, keeping the other status flags. Raises
// "setBlocking".
void setBlocking(int fd, bool blocking);

// Whether FD_CLOEXEC is clear. Raises "getInheritable".
bool getInheritable(int fd);
// Clears FD_CLOEXEC when inheritable, sets it otherwise; on failure closes
// fd when asked (errno kept) and returns false.
bool trySetInheritable(int fd, bool inheritable, bool closeOnFailure = false);
// As trySetInheritable, raising "setInheritable".
void setInheritable(int fd, bool inheritable, bool closeOnFailure = false);

// A close-on-exec duplicate. Raises "fcntl(F_DUPFD_CLOEXEC)", "dup" or
// "setInheritable".
int dupCloexec(int fd);
// target becomes a close-on-exec copy of fd; equal descriptors raise "dup2"
// with EINVAL.
void dup2Cloexec(int fd, int target);
// The same, false in place of raising; makes system calls only, for a
// freshly forked child.
bool tryDup2Cloexec(int fd, int target);

// close()'s result.
int closeFd(int fd);

// A close-on-exec socket, or -1 with errno kept. Runs initSockets first.
int createSocket(int family, int type, int protocol);
// A new socket of the address's family bound to it: SO_REUSEADDR for stream
// sockets, SO_REUSEPORT when asked, IPV6_V6ONLY for IPv6. Raises "socket",
// "setsockopt" or "bind".
int bindSocket(const io::IpInfo& address, int type, bool reusePort);
// Connects, retrying on EINTR; EINPROGRESS counts as success. Raises
// "connect". Sockets other than stream sockets get the DSCP value.
void connectFd(int fd, const io::IpInfo& address, int type);
// A socket connected (or connecting, when not blocking) to the address.
// Raises "socket", "setBlocking" or "connect".
int makeSocket(const io::IpInfo& address, int type, bool blocking);
// A close-on-exec accepted connection, or -1 for ECONNABORTED, EAGAIN and
// EPERM. Raises "accept" or "setInheritable".
int acceptFd(int listenFd);

// A connected AF_UNIX stream pair. Raises "socketpair" or "setInheritable".
void makeSocketPair(int fds[2]);
// fds[0] the read end, fds[1] the write end. Raises "pipe2", "pipe" or
// "setInheritable".
void makePipe(int fds[2]);

// Grows the socket buffer of option (SO_RCVBUF or SO_SNDBUF) towards wanted,
// lowering the wish to four fifths while the kernel answers ENOBUFS or
// ENOMEM; never shrinks it. Returns the size in effect. Raises
// "getsockopt(%s)" or "setsockopt(%s)" with the option name.
int setSockBufSize(int fd, int wanted, int option, const char* optionName);
int setRecvBufSize(int fd, int wanted);
int setSendBufSize(int fd, int wanted);
// Don't-fragment path-MTU discovery, probing when asked; failures are
// logged. The result is whether a value was set, and true for IPv6 always.
bool setPathMtuDiscovery(int fd, int family, bool probe);

// In a child just before exec: SIGPIPE back to its default and, when asked,
// the descriptor limit the process started with.
void prepareExec(bool restoreOpenFileLimit);

bool isSocketFd(int fd);
// SO_TYPE, or -1.
int getSocketType(int fd);
// The family of the bound address (AF_UNIX for an unnamed socket), or -1.
int getSocketFamily(int fd);

// The fitting connection over a descriptor handed over by another process:
// a unix or TCP stream socket, else a plain descriptor connection. Takes the
// descriptor. Raises "setInheritable".
io::IoPtr ioForFd(int fd);

// The owner of the socket at the other end of a TCP connection to this
// machine, as the kernel lists it in /proc/net/tcp and tcp6 (an accepted
// socket keeps its listener's owner); -1 when it is not found there.
long tcpPeerUid(int fd);

// Closes fd and every descriptor above it (at least from 1).
void closeFrom(int fd);
// Closes every descriptor from fd up except those in keep.
void closeAllExcept(int fd, const std::set<int>& keep);
// Opens "/dev/null" on any of 0, 1 and 2 that is closed. Raises
// "fileOpenFd(%s)", "dup2" or "setInheritable".
void ensureStdFds();

}  // namespace os
