// The printers of the viewers as the connection manager keeps them, over a
// real server on loopback: which shares become printers, which printer is
// the desktop's default, withdrawals matched by connection and number, and
// print jobs sent back to their viewer as shares of flag 0x40.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "PrintFixture.h"
#include "plat/ConfigParameter.h"
#include "print/svr/PrintProxyUnixFile.h"
#include "print/svr/SPrintConnMgrBase.h"

using namespace printtest;

namespace {

plat::BoolParameter allowDefault("TestAllowChangeDefault", "test", true);

// Queues are named after the printers; nothing reaches a print service.
struct TestConnMgr : print::SPrintConnMgrBase, print::UserSettingsCallback {
  explicit TestConnMgr(ft::Extension* ext) : print::SPrintConnMgrBase(ext, &allowDefault, this) {
    setFormats({"PDF", "ZRLE", "PS"});
  }
  std::unique_ptr<ft::FileProxy> createFileProxy(const std::string& path) override {
    const std::string name = path.substr(path.rfind('/') + 1);
    return std::make_unique<print::PrintProxyUnixFile>(path.c_str(), name.c_str());
  }
  void printerAdded(print::RemotePrinter& p) override {
    p.queueName = "q_" + p.name + "_" + std::to_string(added.size());
    added.push_back(p.name + ":" + (p.chosenFormat ? *p.chosenFormat : "-"));
    updateDefaultPrinter(std::nullopt);
  }
  void printerRemoved(print::RemotePrinter& p) override {
    removed.push_back(*p.queueName);
    updateDefaultPrinter(p.queueName);
  }
  void setDefaultPrinter(const std::optional<std::string>& queue) override {
    defaults.push_back(queue ? *queue : "(none)");
  }
  std::vector<std::string> added, removed, defaults;
};

struct Managed {
  explicit Managed(const char* perms = "dr") : server(perms), mgr(&server.ext) {}
  ~Managed() { server.stop(); }
  PrintServer server;
  TestConnMgr mgr;
};

TEST(SPrintConnMgrBase, OnlySessionsGrantedPrintingAreHeard) {
  for (const char* perms : {"dt", "dr"}) {
    SCOPED_TRACE(perms);
    Managed s(perms);
    auto v = s.server.connect();
    v->advertise(5, 0x80);
    // An update request behind it gives the server something to answer
    // either way.
    v->c.updateRequest(false, 0, 0, 64, 48);
    bool asked = false;
    for (;;) {
      Pdu p = v->next();
      if (p.type == 2) asked = true;
      if (p.type == 0) break;
    }
    EXPECT_EQ(asked, std::string(perms) == "dr");
  }
}

TEST(SPrintConnMgrBase, WhichSharesBecomePrinters) {
  struct Case {
    const char* what;
    Files files;
    uint32_t flags;
    std::vector<std::string> added;
  };
  const Case cases[] = {
      {"a printer", {{"Office", printerIni("PDF,PS", 9, false)}}, 0x80, {"Office:PDF"}},
      // The server's order of formats decides.
      {"PS listed first", {{"Office", printerIni("PS,PDF", 9, false)}}, 0x80, {"Office:PDF"}},
      {"no usable format", {{"Office", printerIni("XPS", 9, false)}}, 0x80, {"Office:-"}},
      {"version 2", {{"Office", printerIni("PDF", 9, false, "2.0")}}, 0x80, {}},
      {"not a printer share", {{"Office", printerIni("PDF", 9, false)}}, 0x00, {}},
      // Every file of a share has its number: the second is a duplicate.
      {"two files",
       {{"First", printerIni("PS", 9, false)}, {"Second", printerIni("PDF", 9, false)}},
       0x80,
       {"First:PS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Managed s;
    auto v = s.server.connect();
    announce(*v, 5, c.files, c.flags);
    serveAll(*v, 5, c.files);
    for (;;)
      if (v->until(9).shareId == 5) break;
    EXPECT_EQ(s.mgr.added, c.added);
    if (!c.added.empty()) {
      ASSERT_EQ(s.mgr.printers().size(), 1u);
      EXPECT_EQ(*s.mgr.printers()[0]->infoSection,
                "[ZELPrinterInfo]\nRealPrinterName=Office\nDriver=PDF\n");
    }
  }
}

TEST(SPrintConnMgrBase, ViewersWithOneShareNumberKeepTheirOwnPrinters) {
  Managed s;
  int fdA = -1;
  auto a = s.server.connect(&fdA);
  auto b = s.server.connect();
  sharePrinter(*a, 9, {{"A", printerIni("PDF", 9, false)}});
  ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 1; }));
  sharePrinter(*b, 9, {{"B", printerIni("PDF", 9, false)}});
  ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 2; }));
  // b withdraws its number: a's printer stays.
  b->withdraw(9);
  ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.removed.size() == 1; }));
  EXPECT_EQ(s.mgr.removed[0], "q_B_1");
  ASSERT_EQ(s.mgr.printers().size(), 1u);
  EXPECT_EQ(s.mgr.printers()[0]->name, "A");
  // a goes: its printer goes with it.
  s.server.leave(a, fdA);
  ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.removed.size() == 2; }));
  EXPECT_EQ(s.mgr.removed[1], "q_A_0");
  EXPECT_TRUE(s.mgr.printers().empty());
}

TEST(SPrintConnMgrBase, TheFirstPrinterAskingToBeDefaultIsTheDefault) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    allowDefault.setParam(allow ? "1" : "0", 0);
    Managed s;
    auto v = s.server.connect();
    sharePrinter(*v, 1, {{"Plain", printerIni("PDF", 9, false)}});
    ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 1; }));
    auto w = s.server.connect();
    sharePrinter(*w, 2, {{"Chosen", printerIni("PDF", 9, true)}});
    ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 2; }));
    auto x = s.server.connect();
    sharePrinter(*x, 3, {{"Later", printerIni("PDF", 9, true)}});
    ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 3; }));
    // The default goes: the next one asking takes its place before its
    // queue goes.
    w->withdraw(2);
    ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.removed.size() == 1; }));
    const std::vector<std::string> expected =
        allow ? std::vector<std::string>{"(none)", "q_Chosen_1", "q_Chosen_1", "q_Later_2"}
              : std::vector<std::string>{"(none)", "(none)", "(none)", "(none)"};
    EXPECT_EQ(s.mgr.defaults, expected);
  }
  allowDefault.setParam("1", 0);
}

TEST(SPrintConnMgrBase, AJobGoesToItsPrintersViewerAndItsFilesGoAfterwards) {
  Managed s;
  TempDir jobs;
  auto other = s.server.connect();
  sharePrinter(*other, 4, {{"Other", printerIni("PDF", 9, false)}});
  auto v = s.server.connect();
  sharePrinter(*v, 4, {{"Office", printerIni("PDF", 9, false)}});
  ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 2; }));
  const std::string pdf = "%PDF-1.4\n" + noise(100000, 3);
  writeFile(jobs / "data.pdf", pdf);
  const std::string ini =
      "[Device]\nDeviceName=q_Office_1\n[Document]\nName=report\n[PDF]\nFile0=" +
      (jobs / "data.pdf") + "\n";
  writeFile(jobs / "job.ini", ini);
  EXPECT_TRUE(s.mgr.sharePrintJob(jobs / "job.ini"));
  JobShare j = takeJob(*v);
  EXPECT_EQ(j.flags, 0x40u);
  ASSERT_EQ(j.entries.size(), 2u);
  EXPECT_EQ(j.entries[0].name, "job.ini");
  EXPECT_EQ(j.bytes[0], ini + "[ZELPrinterInfo]\nRealPrinterName=Office\nDriver=PDF\n");
  EXPECT_EQ(j.entries[1].name, "data.pdf");
  EXPECT_EQ(fnv(j.bytes[1]), fnv(pdf));
  v->releaseShare(j.id);
  ASSERT_TRUE(s.server.runUntil([&] {
    return access((jobs / "job.ini").c_str(), F_OK) != 0 &&
           access((jobs / "data.pdf").c_str(), F_OK) != 0;
  }));
}

TEST(SPrintConnMgrBase, JobsWithoutAPrinterOrFormatAreNotShared) {
  struct Case {
    const char* what;
    const char* ini;
  };
  const Case cases[] = {
      {"unknown queue", "[Device]\nDeviceName=q_Nobody\n[PDF]\nFile0=/nonexistent\n"},
      {"no device", "[Document]\nName=x\n[PDF]\nFile0=/nonexistent\n"},
      {"no format", "[Device]\nDeviceName=q_Office_0\n[Document]\nName=x\n"},
  };
  Managed s;
  auto v = s.server.connect();
  sharePrinter(*v, 4, {{"Office", printerIni("PDF", 9, false)}});
  ASSERT_TRUE(s.server.runUntil([&] { return s.mgr.added.size() == 1; }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir jobs;
    writeFile(jobs / "job.ini", c.ini);
    EXPECT_FALSE(s.mgr.sharePrintJob(jobs / "job.ini"));
    EXPECT_EQ(readFile(jobs / "job.ini"), c.ini);
  }
}

}  // namespace
