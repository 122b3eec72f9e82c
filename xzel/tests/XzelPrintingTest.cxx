// Remote printing in Xzel-core end to end, run as root: a viewer shares its
// printer on "Printing", the test's own cupsd gets the queue, `lp` there
// runs the stand-in back-end (as root, from the cupsd's ServerBin), and the
// job comes back to the viewer as a print-job share; without a back-end
// that cupsd may run as root, printing is not offered.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "XzelServer.h"
// After the X headers, whose macros (None) the server's headers do not use.
#include "PrintFixture.h"
#include "ScopedAccount.h"
#include "Skip.h"
#include "TestCupsd.h"
#include "XzelViewer.h"

namespace {

using namespace xzeltest;

std::string fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct PrintingServer {
  // backend: the mode of the stand-in back-end, 0 for none.
  explicit PrintingServer(mode_t backend) {
    if (geteuid() != 0) {
      why = "needs root (cupsd runs the back-end as root)";
      return;
    }
    cupsd = printtest::TestCupsd::start(why);
    if (!cupsd) return;
    cupsd->useFromThisProcess();
    if (backend) {
      cupsd->installBackend("zel", fileBytes(ZEL_PRINT_BACKEND), backend, 0, 0);
      // Xzel-core's runtime folders.
      std::ofstream(cupsd->backendDir() + "/zel.conf") << "/tmp/.zel-%U\n";
    }
    server = std::make_unique<Server>(
        XZEL_LOOPBACK,
        std::vector<std::string>{
            "-geometry", "640x480", "SecurityTypes=None", "Permissions=:f",
            "Log=*:stderr:30,SModulePrint:stderr:100,SPrintConnMgr:stderr:100"},
        std::vector<std::string>{"XZEL_PRINT_BACKEND=" + cupsd->backendDir() + "/zel"});
  }
  std::string lpstat(const std::string& args) {
    std::string out;
    cupsd->run("lpstat " + args, &out);
    return out;
  }
  // Waits for what the print service shows to satisfy done.
  template <class F>
  bool waitFor(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      usleep(20000);
    }
    return false;
  }
  std::string why;
  std::unique_ptr<printtest::TestCupsd> cupsd;
  std::unique_ptr<Server> server;
};

struct PrintViewer : ViewerBase {
  explicit PrintViewer(int port)
      : ViewerBase(port, std::chrono::seconds(60)), v(fd, [this] {
          pollfd p = {fd, POLLIN, 0};
          poll(&p, 1, 10);
          return std::chrono::steady_clock::now() < deadline;
        }) {
    v.ext = "Printing";
    v.login();
  }
  fttest::ShareViewer v;
};

TEST(XzelPrinting, AViewersPrinterGetsAQueueAndItsJobsComeBack) {
  PrintingServer p(0700);
  if (!p.why.empty()) ZEL_SKIP_MISSING() << p.why;
  Server& s = *p.server;
  ASSERT_TRUE(s.running()) << s.err();
  const int port = s.port();
  ASSERT_GT(port, 0) << s.err();
  // The desktop's owner, as a session's start-up names it.
  zeltest::ScopedAccount owner("zelxo");
  zeltest::ScopedAccount other("zelxx");
  if (!owner.ok() || !other.ok()) ZEL_SKIP_MISSING() << "no test accounts (needs useradd)";
  int rc = -1;
  s.run("xprop -root -f ZEL_DESKTOP_UID 32c -set ZEL_DESKTOP_UID " + std::to_string(owner.uid()),
        &rc);
  ASSERT_EQ(rc, 0);
  try {
    PrintViewer pv(port);
    fttest::ShareViewer& v = pv.v;
    ASSERT_TRUE(v.serverOffers) << s.err();
    v.enable();
    printtest::sharePrinter(v, 3, {{"Lab Printer", printtest::printerIni("PDF", 9, true)}});
    const std::string q = "Lab_Printer";
    ASSERT_TRUE(p.waitFor([&] {
      return p.lpstat("-v").find("device for " + q + ": zel:/PDF/0@0x") != std::string::npos;
    })) << p.lpstat("-v")
        << s.err();
    // Only the desktop's owner may print there.
    const std::string info = p.lpstat("-l -p " + q);
    EXPECT_TRUE(p.waitFor([&] {
      return p.lpstat("-l -p " + q).find("Users allowed:\n\t\t" + owner.name() + "\n") !=
             std::string::npos;
    })) << p.lpstat("-l -p " + q);
    fttest::TempDir dir;
    chmod(dir.path.c_str(), 0755);
    const std::string pdf = "%PDF-1.4\n" + fttest::noise(300000, 5) + "\n%%EOF\n";
    fttest::writeFile(dir / "doc.pdf", pdf);
    chmod((dir / "doc.pdf").c_str(), 0644);
    std::string out;
    const std::string lp = " -- lp -d " + q + " '" + (dir / "doc.pdf") + "'";
    EXPECT_NE(p.cupsd->run("runuser -u " + other.name() + lp, &out), 0) << out;
    ASSERT_EQ(p.cupsd->run("runuser -u " + owner.name() + lp, &out), 0) << out;
    printtest::JobShare j = printtest::takeJob(v);
    EXPECT_EQ(j.flags, 0x40u);
    ASSERT_EQ(j.entries.size(), 2u);
    EXPECT_NE(j.bytes[0].find("DeviceName=" + q), std::string::npos);
    EXPECT_NE(j.bytes[0].find("[ZELPrinterInfo]\nRealPrinterName=Office\n"), std::string::npos);
    EXPECT_EQ(fttest::fnv(j.bytes[1]), fttest::fnv(pdf));
    v.releaseShare(j.id);
    // The viewer withdraws its printer: the queue goes.
    v.withdraw(3);
    EXPECT_TRUE(p.waitFor([&] { return p.lpstat("-v").find(q + ":") == std::string::npos; }))
        << p.lpstat("-v") << s.err();
  } catch (rfbtest::ClientError& e) {
    ADD_FAILURE() << e.what() << "\n" << s.err();
  }
}

TEST(XzelPrinting, WithoutABackendItMayRunAsRootPrintingIsNotOffered) {
  for (mode_t mode : {mode_t(0), mode_t(0755)}) {
    SCOPED_TRACE(mode);
    PrintingServer p(mode);
    if (!p.why.empty()) ZEL_SKIP_MISSING() << p.why;
    Server& s = *p.server;
    ASSERT_TRUE(s.running()) << s.err();
    const int port = s.port();
    ASSERT_GT(port, 0) << s.err();
    try {
      PrintViewer pv(port);
      EXPECT_FALSE(pv.v.serverOffers);
    } catch (rfbtest::ClientError& e) {
      ADD_FAILURE() << e.what() << "\n" << s.err();
    }
    EXPECT_NE(s.err().find("Printing disabled - CUPS zel printer driver not available."),
              std::string::npos)
        << s.err();
  }
}

}  // namespace
