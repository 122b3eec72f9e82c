// The static desktop program serves the shared desktop frame over TCP on
// loopback; the tests' own viewer fetches it in every classic version.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RfbTestClient.h"
#include "support/SecTypeViewer.h"

namespace rfbtest {
namespace {

const char kFrame[] = ZEL_SHARED_DIR "/frames/desktop.ppm";

// The program, started with port 0 (and the password, if any); stopped
// with SIGTERM.
class DesktopProcess {
 public:
  explicit DesktopProcess(const char* password = nullptr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      if (password)
        execl(ZEL_RFB_STATIC_DESKTOP, ZEL_RFB_STATIC_DESKTOP, "0", kFrame, password,
              (char*)nullptr);
      else
        execl(ZEL_RFB_STATIC_DESKTOP, ZEL_RFB_STATIC_DESKTOP, "0", kFrame, (char*)nullptr);
      _exit(127);
    }
    close(out[1]);
    // "port N" once it listens; the image is read before.
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 60000) > 0 && read(out[0], &c, 1) == 1 && c != '\n')
      line += c;
    close(out[0]);
    if (sscanf(line.c_str(), "port %d", &port_) != 1) port_ = 0;
  }
  ~DesktopProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(uint16_t(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The frame as RGB bytes, or empty.
std::vector<unsigned char> readFrame(int* w, int* h) {
  std::ifstream in(kFrame, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  in.get();
  std::vector<unsigned char> rgb(size_t(*w) * size_t(*h) * 3);
  if (!in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()))) rgb.clear();
  return rgb;
}

TEST(StaticDesktop, ServesTheFrameToClassicViewers) {
  if (access(kFrame, R_OK) != 0) GTEST_SKIP() << kFrame << " is not there";
  int w = 0, h = 0;
  std::vector<unsigned char> rgb = readFrame(&w, &h);
  ASSERT_FALSE(rgb.empty());
  DesktopProcess desktop;
  ASSERT_NE(desktop.port(), 0);

  struct Case {
    int minor;
    int32_t encoding;
  };
  const Case cases[] = {{3, 0}, {7, 5}, {8, 0}, {8, 5}};
  for (const Case& k : cases) {
    SCOPED_TRACE("3." + std::to_string(k.minor) + " encoding " + std::to_string(k.encoding));
    int fd = connectTo(desktop.port());
    ASSERT_GE(fd, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RfbTestClient c(fd, [&] {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      poll(&p, 1, 50);
      return std::chrono::steady_clock::now() < deadline;
    });
    EXPECT_EQ(c.readServerVersion(), "RFB 004.001\n");
    c.sendVersion(3, k.minor);
    if (k.minor == 3) {
      EXPECT_EQ(c.u32(), 1u);
    } else {
      ASSERT_EQ(c.u8(), 1);
      EXPECT_EQ(c.u8(), 1);
      c.write(std::string(1, '\1'));
      if (k.minor >= 8) {
        EXPECT_EQ(c.u32(), 0u);
      }
    }
    c.write(std::string(1, '\1'));
    RfbTestClient::ServerInit si = c.readServerInit();
    EXPECT_EQ(si.width, w);
    EXPECT_EQ(si.height, h);
    EXPECT_EQ(si.name, "static desktop");
    c.setPixelFormat(WirePixelFormat());  // rgb888, little-endian, 32 bpp
    c.setEncodings({k.encoding});
    c.updateRequest(false, 0, 0, w, h);
    RfbTestClient::Message m = c.readMessage();
    EXPECT_EQ(m.type, 0);
    size_t bad = 0;
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
      const unsigned char* want = &rgb[i * 3];
      const uint8_t* got = &c.fb[i * 4];
      if (got[2] != want[0] || got[1] != want[1] || got[0] != want[2]) bad++;
    }
    EXPECT_EQ(bad, 0u);
    close(fd);
  }
}

// With a password a standard 3.8 viewer logs in with the classic
// password challenge; None is not offered.
TEST(StaticDesktop, ClassicPasswordLogin) {
  if (access(kFrame, R_OK) != 0) GTEST_SKIP() << kFrame << " is not there";
  DesktopProcess desktop("letmein");
  ASSERT_NE(desktop.port(), 0);
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    int fd = connectTo(desktop.port());
    ASSERT_GE(fd, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    RfbTestClient c(fd, [&] {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      poll(&p, 1, 50);
      return std::chrono::steady_clock::now() < deadline;
    });
    EXPECT_EQ(c.readServerVersion(), "RFB 004.001\n");
    c.sendVersion(3, 8);
    const std::string types = c.read(c.u8());
    EXPECT_NE(types.find('\2'), std::string::npos);
    EXPECT_EQ(types.find('\1'), std::string::npos);
    c.write(std::string(1, '\2'));
    const std::string challenge = c.read(16);
    c.write(classicResponse(challenge, right ? "letmein" : "letmeout"));
    if (right) {
      EXPECT_EQ(c.u32(), 0u);
      c.write(std::string(1, '\1'));
      EXPECT_EQ(c.readServerInit().name, "static desktop");
    } else {
      EXPECT_EQ(c.u32(), 1u);
      EXPECT_EQ(c.read(c.u32()),
                "Either the username was not recognised, or the password was incorrect");
    }
    close(fd);
  }
}

}  // namespace
}  // namespace rfbtest
