// A process that ends with an association still open tells the peer.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "io/FdSelectManager.h"
#include "io/PortDgramSwitch.h"
#include "io/UdpDgram.h"
#include "io/sctp/SctpChunks.h"
#include "io/sctp/SctpIo.h"
#include "plat/SharedPtr.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

TEST(SctpIoExit, OpenAssociationsAbortAtProcessExit) {
  ASSERT_EQ(io::SctpIo::liveCount(), 0u);
  io::UdpDgram peer(io::IpInfo("127.0.0.1", 0), false);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();  // what the process leaves behind at exit is the point
#endif
    new io::FdSelectManager(true);  // the loop of the process, left to the end
    auto* udp = new io::UdpDgram(io::IpInfo("127.0.0.1", 0), false);
    udp->connect(peer.myInfo(), nullptr);
    auto* sw = new plat::SharedPtr<io::PortDgramSwitch>(
        new io::PortDgramSwitch(plat::SharedPtr<io::Dgram>(udp), nullptr));
    auto* a = new io::SctpIo(9899, 5000);
    a->accept(*sw, 11, 22, 0x800000, 0, 0, 0);
    exit(0);
  }
  // The peer hears the probe sent at establishment, then the ABORT.
  std::string abortReason;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (abortReason.empty() && std::chrono::steady_clock::now() < deadline) {
    // The endpoint takes every waiting datagram at once: poll only when it
    // has handed them all out.
    io::DgramBuf d = peer.receive();
    if (!d.data) {
      pollfd p{peer.getFd(), POLLIN, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (d.len < 16 || d.data[12] != io::kSctpAbort) continue;
    EXPECT_EQ((d.data[4] << 24 | d.data[5] << 16 | d.data[6] << 8 | d.data[7]), 22);
    abortReason = io::formatErrorCauses(d.data + 12, d.len - 12).str();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(abortReason, "User Initiated Abort - Abandoning shutdown attempt");
}

}  // namespace
