// Descriptor passing over unix-domain sockets, between threads' ends and
// between two real processes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "IoTestUtil.h"
#include "io/FdIo.h"
#include "io/fdTransfer.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"

namespace {

using io_test::SocketPair;

TEST(FdTransfer, MessageIsOneByteWAndOneDescriptor) {
  SocketPair pair;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  io::fdTransferOut(pair.fds[0], pipeFds[1]);

  unsigned char data = 0;
  iovec iov = {&data, 1};
  // The buffer is read through cmsghdr pointers, so it needs that type's alignment. At 64 bytes it
  // has room to spare, so a second descriptor would show up in the lengths checked below instead
  // of being cut off.
  alignas(cmsghdr) unsigned char control[64];
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ASSERT_EQ(recvmsg(pair.fds[1], &msg, 0), 1);
  EXPECT_EQ(data, 0x57);
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  ASSERT_TRUE(cmsg);
  EXPECT_EQ(cmsg->cmsg_level, SOL_SOCKET);
  EXPECT_EQ(cmsg->cmsg_type, SCM_RIGHTS);
  // On 64-bit Linux the header takes 16 bytes and one int 4, giving 20; the padding to a multiple
  // of 8 makes the whole control block 24.
  EXPECT_EQ(cmsg->cmsg_len, 20u);
  EXPECT_EQ(msg.msg_controllen, 24u);
  int got;
  memcpy(&got, CMSG_DATA(cmsg), sizeof(got));
  close(got);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST(FdTransfer, AnotherProcessGetsTheSameOpenFileCloseOnExec) {
  SocketPair pair;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Empties the stdio buffers before the fork, so that the child holds no copy of pending output
  // that could be written twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Without its inherited pipe ends, the child can reach the pipe only through the descriptor it
    // receives.
    close(pipeFds[0]);
    close(pipeFds[1]);
    int exitCode = 1;
    try {
      int fd = io::fdTransferIn(pair.fds[1], nullptr);
      bool cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
      const char text[] = "from the child";
      if (cloexec && write(fd, text, sizeof(text) - 1) == sizeof(text) - 1) exitCode = 0;
    } catch (plat::Exception&) {
      exitCode = 2;
    }
    // Leaves without running the exit handlers copied from the test process. The status tells the
    // parent the result: 0 for success, 1 for a missing flag or short write, 2 for an exception.
    _exit(exitCode);
  }
  io::fdTransferOut(pair.fds[0], pipeFds[1]);
  // Once the child has received the descriptor and exited, no writer is left, so the read below
  // cannot wait forever even if nothing was written.
  close(pipeFds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  char buf[64] = "";
  ssize_t n = read(pipeFds[0], buf, sizeof(buf) - 1);
  close(pipeFds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "from the child");
}

TEST(FdTransfer, ReceivedDescriptorSharesTheFileOffset) {
  SocketPair pair;
  char path[] = "/tmp/zel_fdtransfer_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The file has no name from here on and lives only as long as a descriptor refers to it, so no
  // later failure leaves it behind.
  unlink(path);
  io::fdTransferOut(pair.fds[0], fd);
  int got = io::fdTransferIn(pair.fds[1], nullptr);
  ASSERT_GE(write(got, "abcd", 4), 0);
  // The four bytes went in through the other descriptor; a separate open of the file would still
  // be at offset 0.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);  // one open file, two descriptors
  struct stat a, b;
  fstat(fd, &a);
  fstat(got, &b);
  EXPECT_EQ(a.st_ino, b.st_ino);
  close(got);
  close(fd);
}

struct ReceiveFailureCase {
  const char* what;
  std::function<void(SocketPair&)> setup;
  const char* message;
  const char* type;
};

const ReceiveFailureCase kReceiveFailures[] = {
    {"peer closed", [](SocketPair& p) { close(p.release(0)); }, "fdTransferIn end of stream",
     "EndOfStream"},
    {"byte without descriptor", [](SocketPair& p) { ASSERT_EQ(write(p.fds[0], "W", 1), 1); },
     "fdTransferIn failed", ""},
};

TEST(FdTransfer, ReceiveFailuresNameWhatHappened) {
  for (const ReceiveFailureCase& c : kReceiveFailures) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    c.setup(pair);
    try {
      io::fdTransferIn(pair.fds[1], nullptr);
      ADD_FAILURE() << "no exception";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), c.message);
      EXPECT_STREQ(e.type(), c.type);
    }
  }
}

TEST(FdTransfer, NothingPendingOnANonBlockingChannelRewindsAndBlocks) {
  SocketPair pair;
  io_test::setNonBlocking(pair.fds[1]);
  const char bytes[] = "0123456789";
  rdr::MemInStream in(bytes, 10);
  in.skip(2);
  // The checkpoint is at 2 and the next skip moves to 7, so ending at 2 shows a rewind to the
  // checkpoint, not to the start.
  in.setCheckpoint();
  in.skip(5);
  EXPECT_THROW(
      {
        try {
          io::fdTransferIn(pair.fds[1], &in);
        } catch (rdr::BlockException& e) {
          EXPECT_STREQ(e.message(), "fdTransferIn would block");
          // Passed on so that EXPECT_THROW still sees the exception after its message was checked.
          throw;
        }
      },
      rdr::BlockException);
  EXPECT_EQ(in.pos(), 2);
}

TEST(FdTransfer, SendOnAClosedChannelRaises) {
  SocketPair pair;
  close(pair.release(1));
  try {
    io::fdTransferOut(pair.fds[0], 0);
    ADD_FAILURE() << "no exception";
  } catch (plat::SystemException& e) {
    // A result of 0 means the message starts with this prefix; the system's error text after it is
    // left open.
    EXPECT_EQ(std::string(e.message()).rfind("fdTransferOut failed: ", 0), 0u) << e.message();
    EXPECT_EQ(e.errorNumber(), EPIPE);
  }
}

TEST(FdTransfer, ConnectionFormsUseTheConnectionsDescriptor) {
  io::FdSelectManager mgr(true);
  SocketPair pair;
  io::FdIo* sender = new io::FdIo(pair.release(0));
  io::FdIo* receiver = new io::FdIo(pair.release(1));
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  io::fdTransferOut(*sender, pipeFds[1]);
  int got = io::fdTransferIn(*receiver);
  // A byte written here and read from the pipe's other end shows that the received descriptor is
  // the pipe's write end.
  ASSERT_EQ(write(got, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(pipeFds[0], &c, 1), 1);
  EXPECT_EQ(c, 'x');
  for (int fd : {got, pipeFds[0], pipeFds[1]})
    close(fd);
  sender->shutdown(false, false);
  receiver->shutdown(false, false);
}

}  // namespace
