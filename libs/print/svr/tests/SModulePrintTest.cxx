// The print module on a real server core and a real cupsd: printing is
// offered while EnableRemotePrinting is on, the connection manager is made
// once (tidying gone servers' queues then), and a back-end installed later
// starts printing at the next configuration change.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "ChildRun.h"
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

// The lines that say what printing found, each with its level.
std::vector<std::pair<std::string, int>> stateLines(const plattest::LogCapture& log) {
  std::vector<std::pair<std::string, int>> out;
  for (size_t i = 0; i < log.texts.size(); i++) {
    const std::string& t = log.texts[i];
    if (t.rfind("CUPS not found", 0) == 0 || t.rfind("Printing disabled", 0) == 0 ||
        t.rfind("CUPS print service not reachable", 0) == 0 || t.rfind("Printing enabled", 0) == 0)
      out.emplace_back(t, log.levels[i]);
  }
  return out;
}

// What printing finds is said once, at a level the default log shows
// (10), however often the configuration is evaluated.
void expectSaidOnce(const plattest::LogCapture& log, const std::string& line) {
  const std::vector<std::pair<std::string, int>> expected = {{line, 10}};
  EXPECT_EQ(stateLines(log), expected) << log.all();
}

TEST(SModulePrint, PrintingOnIsSaidOnce) {
  PRINT_SETUP(s);
  plattest::LogCapture log({"SModulePrint"});
  PrintCore c;
  c.module->configChanged(c.core.get());
  c.module->configChanged(c.core.get());
  ASSERT_NE(c.mgr(), nullptr);
  expectSaidOnce(log, "Printing enabled - CUPS print service at " + s.cupsd->socketPath());
}

TEST(SModulePrint, AMissingBackendIsSaidOnce) {
  PRINT_SETUP(s);
  unlink((s.cupsd->backendDir() + "/zel").c_str());
  plattest::LogCapture log({"SModulePrint"});
  PrintCore c;
  c.module->configChanged(c.core.get());
  EXPECT_EQ(c.mgr(), nullptr);
  expectSaidOnce(log, "Printing disabled - CUPS zel printer driver not available.");
}

// libcups and the back-end are there, the print service is not running.
TEST(SModulePrint, AnUnreachablePrintServiceIsSaidOnce) {
  if (zeltest::runInFreshProcess()) return;
  PRINT_SETUP(s);
  ASSERT_EQ(kill(s.cupsd->pid(), SIGTERM), 0);
  for (int i = 0; i < 200 && kill(s.cupsd->pid(), 0) == 0; i++)
    usleep(20000);
  plattest::LogCapture log({"SModulePrint"});
  PrintCore c;
  c.module->configChanged(c.core.get());
  expectSaidOnce(log, "CUPS print service not reachable at " + s.cupsd->socketPath() +
                          " - viewers' printers get no queue until it runs");
}

}  // namespace
