// Printing through the launcher: Xzel installed set-uid root starts the
// server as an unprivileged account with the root coprocess, which makes
// the queue of a viewer's printer in the test's own cupsd; `lp` there as
// the desktop's owner runs the stand-in back-end as root, and the job
// comes back over the queue's socket in the account's runtime folder to
// the viewer. The installed server is the loopback test variant, which
// checks the test's back-end in place of the system's.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "LaunchRun.h"
#include "LoopbackPort.h"
#include "PrintFixture.h"
#include "Skip.h"
#include "SocketRetry.h"
#include "TestCupsd.h"

namespace {

using launchtest::kNogroup;

bool waitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    usleep(20000);
  }
  return false;
}

TEST(LauncherPrinting, AUsersServerPrintsThroughTheCoprocess) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "root, to install a set-uid copy and run cupsd";
  std::string why;
  printtest::TestCupsd::Options opts;
  // The coprocess clears its environment: libcups's default socket.
  opts.defaultSocket = true;
  auto cupsd = printtest::TestCupsd::start(opts, why);
  if (!cupsd) ZEL_SKIP_MISSING() << why;
  cupsd->useFromThisProcess();
  cupsd->installBackend("zel", launchtest::readFile(ZEL_PRINT_BACKEND), 0700, 0, 0);
  std::ofstream(cupsd->backendDir() + "/zel.conf") << "/tmp/.zel-%U\n";

  launchtest::InstallDir dir;
  launchtest::TestUser user;
  ASSERT_TRUE(dir.ok() && user.ok());
  ASSERT_TRUE(launchtest::copyFile(XZEL_LAUNCHER, dir / "Xzel", 04755));
  ASSERT_TRUE(launchtest::copyFile(XZEL_LOOPBACK, dir / "Xzel-core", 0755));
  const int port = zeltest::freeLoopbackPort();
  launchtest::RunSpec spec;
  spec.program = dir / "Xzel";
  spec.args = {"-displayfd",
               "1",
               "-nolisten",
               "tcp",
               "StartUI=0",
               "localhost=1",
               "RfbPort=" + std::to_string(port),
               "SecurityTypes=None",
               "Permissions=:f",
               // The test's viewer reads only while it waits for a PDU, and
               // cupsd's queue and job can keep it away for longer than a
               // keep-alive's answer time on a busy machine.
               "KeepAliveInterval=0",
               "Log=*:stderr:30"};
  spec.uid = user.uid();
  spec.gid = kNogroup;
  spec.env = {"PATH=/usr/bin:/bin",
              "HOME=" + user.home(),
              "USER=" + user.name(),
              "ASAN_OPTIONS=detect_leaks=0",
              "CUPS_SERVER=" + cupsd->socketPath(),
              "XZEL_PRINT_BACKEND=" + cupsd->backendDir() + "/zel"};
  spec.keepRunning = true;
  spec.untilFirstLine = true;
  launchtest::RunResult r = launchtest::run(spec, dir / "stderr");
  ASSERT_GT(r.pid, 0);
  ASSERT_FALSE(r.out.empty()) << launchtest::readFile(dir / "stderr");
  auto err = [&] { return launchtest::readFile(dir / "stderr"); };
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) != pid; i++)
        usleep(50000);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, WNOHANG);
    }
  } stop{r.pid};
  ASSERT_TRUE(waitFor([&] { return zeltest::acceptsOnLoopback(port); })) << err();
  // The server runs as the account, its coprocess as root: only the latter
  // may change the print service's queues.
  const std::string uid = std::to_string(user.uid());
  EXPECT_EQ(launchtest::procIds(r.pid, "Uid:"), uid + " " + uid + " " + uid + " " + uid);
  ASSERT_EQ(launchtest::childrenWith(r.pid, "-rootHelper").size(), 1u) << err();
  // The session's start-up names the desktop's owner.
  const std::string display = ":" + r.out[0];
  ASSERT_EQ(system(("DISPLAY=" + display + " xprop -root -f ZEL_DESKTOP_UID 32c -set " +
                    "ZEL_DESKTOP_UID " + std::to_string(user.uid()))
                       .c_str()),
            0);

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(plattest::connectRetrying(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  // The whole exchange, queue and job through cupsd and its filters
  // included: generous for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  try {
    fttest::ShareViewer v(fd, [&] {
      pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 10);
      return std::chrono::steady_clock::now() < deadline;
    });
    v.ext = "Printing";
    v.login();
    ASSERT_TRUE(v.serverOffers) << err();
    v.enable();
    printtest::sharePrinter(v, 3, {{"Home Printer", printtest::printerIni("PDF", 9, true)}});
    const std::string q = "Home_Printer";
    std::string out;
    ASSERT_TRUE(waitFor([&] {
      cupsd->run("lpstat -v", &out);
      return out.find("device for " + q + ": zel:/PDF/" + std::to_string(user.uid()) + "@") !=
             std::string::npos;
    })) << out
        << err();
    ASSERT_TRUE(waitFor([&] {
      cupsd->run("lpstat -l -p " + q, &out);
      return out.find("Users allowed:\n\t\t" + user.name() + "\n") != std::string::npos;
    })) << out;
    fttest::TempDir files;
    chmod(files.path.c_str(), 0755);
    const std::string pdf = "%PDF-1.4\n" + fttest::noise(200000, 8) + "\n%%EOF\n";
    fttest::writeFile(files / "doc.pdf", pdf);
    chmod((files / "doc.pdf").c_str(), 0644);
    ASSERT_EQ(cupsd->run(
                  "runuser -u " + user.name() + " -- lp -d " + q + " '" + (files / "doc.pdf") + "'",
                  &out),
              0)
        << out;
    printtest::JobShare j = printtest::takeJob(v);
    EXPECT_EQ(j.flags, 0x40u);
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_EQ(fttest::fnv(j.bytes[1]), fttest::fnv(pdf));
    v.releaseShare(j.id);
    v.withdraw(3);
    EXPECT_TRUE(waitFor([&] {
      cupsd->run("lpstat -v", &out);
      return out.find(q + ":") == std::string::npos;
    })) << out
        << err();
  } catch (rfbtest::ClientError& e) {
    // Where a job stopped on its way (the queue, a filter, the back-end) is
    // only in cupsd's own account of it.
    std::string jobs;
    cupsd->run("lpstat -l -o -p", &jobs);
    ADD_FAILURE() << e.what() << "\n" << err() << "\ncupsd:\n" << jobs << cupsd->errorLog();
  }
  close(fd);
}

}  // namespace
