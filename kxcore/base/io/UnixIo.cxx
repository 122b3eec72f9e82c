#include "io/UnixIo.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "io/OwnedFd.h"
#include "io/SocketUtil.h"
#include "io/endpointName.h"
#include "plat/DString.h"
#include "plat/Exception.h"

namespace os {

namespace {

// sun_path holds 107 bytes and the terminator.
constexpr int kMaxPath = static_cast<int>(sizeof(sockaddr_un::sun_path)) - 1;

int descriptorFor(const char* path, int fd, bool datagram) {
  return fd >= 0 ? fd : UnixIo::connectUnix(path, datagram, false);
}

}  // namespace

uid_t peerEuidOf(int fd) {
  struct ucred cred;
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    throw plat::SystemException("getPeerEuid", errno);
  if (len != sizeof(cred)) throw plat::SystemException("getPeerEuid", EINVAL);
  return cred.uid;
}

UnixIo::UnixIo(const char* path, int fd, bool datagram)
    : io::FdIo(descriptorFor(path, fd, datagram)) {
  addFlag("secureTransport");
  plat::DString text(plat::kFmt, "<unix-%s-%s", fd < 0 ? "client" : "server", path ? path : "anon");
  try {
    text.appendf("-uid-%u", static_cast<unsigned>(peerEuidOf(getFd())));
  } catch (plat::Exception&) {
    // Credentials are not always there (a datagram socket): no uid then.
  }
  text += ">";
  name.take(text.release());
}

int UnixIo::connectUnix(const char* path, bool datagram, bool nonBlocking) {
  if (plat::strLen(path) > kMaxPath) throw plat::SystemException("UnixIo", ENAMETOOLONG);
  io::OwnedFd fd(createSocket(AF_UNIX, datagram ? SOCK_DGRAM : SOCK_STREAM, 0));
  if (!fd.valid()) throw plat::SystemException("socket", errno);
  if (nonBlocking) setBlocking(fd.get(), false);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path ? path : "");
  int rc;
  do {
    rc = connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) throw plat::SystemException("connect", errno);
  return fd.release();
}

plat::String UnixIo::peerEndpoint() {
  if (!peerEndpoint_.empty()) return peerEndpoint_;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  if (getpeername(getFd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0 || len < 3 ||
      addr.sun_path[0] != '/') {
    return plat::String("");
  }
  char path[109];
  memcpy(path, addr.sun_path, sizeof(addr.sun_path));
  path[sizeof(path) - 1] = '\0';
  peerEndpoint_ = unixEndpointText(path);
  return peerEndpoint_;
}

uid_t UnixIo::getPeerEuid() {
  return peerEuidOf(getFd());
}

void namedPipeCredCheck(io::Io& io, uid_t uid) {
  auto* fdIo = dynamic_cast<io::FdIo*>(&io);
  if (!fdIo) throw plat::SystemException("getPeerEuid", EINVAL);
  if (peerEuidOf(fdIo->getFd()) != uid) throw plat::Exception("namedPipeCredCheck: uid mismatch");
}

plat::String unixEndpointText(const char* path) {
  std::string text = "[unix:";
  std::string rest(path ? path : "");
  size_t start = 0;
  for (;;) {
    size_t slash = rest.find('/', start);
    std::string piece = rest.substr(start, slash == std::string::npos ? slash : slash - start);
    text += io::escapeEndpoint(piece.c_str()).str();
    if (slash == std::string::npos) break;
    text += '/';
    start = slash + 1;
  }
  text += ']';
  return plat::String(text.c_str());
}

}  // namespace os
