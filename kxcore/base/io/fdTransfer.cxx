#include "io/fdTransfer.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "io/FdIo.h"
#include "io/SocketUtil.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"

namespace io {

namespace {

constexpr unsigned char kDataByte = 0x57;  // 'W'

// The aligned room of one descriptor: 24 bytes on the platforms we build.
constexpr size_t kControlSize = CMSG_SPACE(sizeof(int));

FdIo& fdIoOf(Io& io) {
  FdIo* fdIo = dynamic_cast<FdIo*>(&io);
  PLAT_ASSERT_DETAIL(fdIo, "%s is null", "FdIo");
  return *fdIo;
}

}  // namespace

void fdTransferOut(int channelFd, int fd) {
  os::initSockets();
  unsigned char data = kDataByte;
  iovec iov = {&data, 1};
  alignas(cmsghdr) unsigned char control[kControlSize];
  memset(control, 0, sizeof(control));
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(cmsg), &fd, sizeof(int));

  ssize_t n;
  do {
    n = sendmsg(channelFd, &msg, 0);
  } while (n < 0 && errno == EINTR);
  if (n != 1) throw plat::SystemException("fdTransferOut failed", n < 0 ? errno : 0);
}

int fdTransferIn(int channelFd, rdr::InStream* in) {
  os::initSockets();
  unsigned char data = 0;
  iovec iov = {&data, 1};
  alignas(cmsghdr) unsigned char control[kControlSize];
  msghdr msg = {};
  int flags = MSG_CMSG_CLOEXEC;
  ssize_t n;
  for (;;) {
    memset(control, 0, sizeof(control));
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    n = recvmsg(channelFd, &msg, flags);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    // A kernel without MSG_CMSG_CLOEXEC; the descriptor is marked below.
    if (errno == EINVAL && flags != 0) {
      flags = 0;
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (in) in->rewind();
      throw rdr::BlockException("fdTransferIn would block");
    }
    throw plat::SystemException("fdTransferIn failed", errno);
  }
  if (n == 0) throw rdr::EndOfStream("fdTransferIn end of stream");
  if (n != 1) throw plat::SystemException("fdTransferIn failed", 0);

  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  if (cmsg && cmsg->cmsg_level == SOL_SOCKET && cmsg->cmsg_type == SCM_RIGHTS &&
      cmsg->cmsg_len == CMSG_LEN(sizeof(int))) {
    int fd = -1;
    memcpy(&fd, CMSG_DATA(cmsg), sizeof(int));
    if (fd >= 0) {
      os::setInheritable(fd, false, true);
      return fd;
    }
  }
  throw plat::Exception("fdTransferIn failed");
}

void fdTransferOut(Io& channel, int fd) {
  fdTransferOut(fdIoOf(channel).getFd(), fd);
}

int fdTransferIn(Io& channel) {
  FdIo& fdIo = fdIoOf(channel);
  return fdTransferIn(fdIo.getFd(), &fdIo.getInStream());
}

}  // namespace io
