// The print module on a real server core and a real cupsd: printing is
// offered while EnableRemotePrinting is on, the connection manager is made
// once (tidying gone servers' queues then), and a back-end installed later
// starts printing at the next configuration change.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "LogCapture.h"
#include "PrintCoreFixture.h"
#include "plat/ConfigParameter.h"
#include "print/svr/PrintParams.h"

using namespace printtest;

namespace {

#define PRINT_SETUP(s)           \
  PrintSetup s;                  \
  if (!s.why.empty()) {          \
    ZEL_SKIP_MISSING() << s.why; \
  }

// Switched off, the extension leaves the connections, and with it their
// printers and queues go: the file-transfer layer follows a connection only
// while the extension is on it.
TEST(SModulePrint, SwitchingPrintingOffAndOnKeepsTheManager) {
  PRINT_SETUP(s);
  PrintCore c;
  print::SPrintConnMgr* mgr = c.mgr();
  ASSERT_NE(mgr, nullptr);
  auto v = c.connect();
  EXPECT_TRUE(v->serverOffers);
  sharePrinter(*v, 3, {{"Desk", printerIni("PDF", 9, false)}});
  ASSERT_TRUE(c.queues(1));
  struct Step {
    const char* value;
    bool offered;
  };
  for (const Step& st : {Step{"0", false}, Step{"1", true}}) {
    SCOPED_TRACE(st.value);
    print::enableRemotePrintingParam().setParam(st.value, 0);
    c.module->configChanged(c.core.get());
    auto w = c.connect();
    EXPECT_EQ(w->serverOffers, st.offered);
    // The same manager: no second tidy.
    EXPECT_EQ(c.mgr(), mgr);
    ASSERT_TRUE(c.queues(0));
    EXPECT_TRUE(c.runUntil([&] { return s.lpstat("-v").find("Desk:") == std::string::npos; }));
  }
  // On again, a viewer's printer gets its queue.
  auto x = c.connect();
  sharePrinter(*x, 5, {{"Desk", printerIni("PDF", 9, false)}});
  ASSERT_TRUE(c.queues(1));
}

TEST(SModulePrint, ABackendInstalledLaterStartsPrintingAndTheTidy) {
  PRINT_SETUP(s);
  const std::string uri = "zel:/PDF/" + std::to_string(geteuid()) + "@0x2_0x7";
  std::string out;
  ASSERT_EQ(s.cupsd->run("lpadmin -p zel_stale -v " + uri + " -E", &out), 0) << out;
  s.installBackend(0755, 0);
  plattest::LogCapture log({"SModulePrint"});
  PrintCore c;
  EXPECT_EQ(c.mgr(), nullptr);
  EXPECT_TRUE(log.has("SModulePrint: Printing disabled - CUPS zel printer driver not available."));
  // Not started: nothing was tidied.
  EXPECT_NE(s.lpstat("-v").find("zel_stale:"), std::string::npos);
  s.installBackend(0700, 0);
  c.module->configChanged(c.core.get());
  ASSERT_NE(c.mgr(), nullptr);
  ASSERT_TRUE(c.runUntil([&] { return s.lpstat("-v").find("zel_stale:") == std::string::npos; }));
  auto v = c.connect();
  EXPECT_TRUE(v->serverOffers);
}

}  // namespace
