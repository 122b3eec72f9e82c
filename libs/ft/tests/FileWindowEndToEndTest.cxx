// End to end: a real server core with the file-transfer module, viewers over
// TCP on loopback and the test UI program in a process of its own on the
// core's UI channel. The UI program's file window announces itself, gets
// its token, and files cross the relay both ways with equal checksums.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FtCoreFixture.h"
#include "ProxyFixture.h"

namespace fttest {
namespace {

std::string hex(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// The test UI program, run on the far end of the core's UI channel.
struct UiProgram {
  UiProgram(int uiFd, const std::string& token, const std::string& offer, const std::string& save,
            const std::string& recordPath)
      : record(recordPath) {
    pid = fork();
    if (pid == 0) {
      const int fd = dup(uiFd);  // without close-on-exec
      setenv("ZEL_FTUI_OFFER", offer.c_str(), 1);
      setenv("ZEL_FTUI_SAVE", save.c_str(), 1);
      setenv("ZEL_FTUI_RECORD", record.c_str(), 1);
      const std::string fdText = std::to_string(fd);
      execl(ZEL_FT_TESTUI, ZEL_FT_TESTUI, fdText.c_str(), token.c_str(), nullptr);
      _exit(127);
    }
  }
  ~UiProgram() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    FILE* f = std::fopen(record.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, f)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      out.push_back(l);
    }
    std::fclose(f);
    return out;
  }
  bool has(const std::string& line) const {
    for (const std::string& l : lines())
      if (l == line) return true;
    return false;
  }
  bool hasPrefix(const std::string& prefix) const {
    for (const std::string& l : lines())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Its exit status once it ended within the time, else -1.
  int waitExit(rfbtest::TestLoop& loop, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      loop.loop.processEvents(5);
    }
    return -1;
  }
  std::string record;
  pid_t pid = -1;
  bool exited = false;
};

TEST(FileWindowEndToEnd, FilesCrossBetweenViewerAndUiProgram) {
  TempDir dir;
  const std::string uiFile = noise(3000000, 21) + std::string(500000, 'u');
  const std::string viewerFile = std::string(700000, 'v') + noise(1500000, 22);
  const std::string saveDir = dir / "saved";
  ASSERT_EQ(mkdir(saveDir.c_str(), 0700), 0);
  writeFile(dir / "from-ui.bin", uiFile);

  CoreFixture f(true, false);
  UiProgram ui(f.childUiFd, "T0kenXyz", dir / "from-ui.bin", saveDir, dir / "record");
  ASSERT_GT(ui.pid, 0);
  f.core->updateStatus();
  // The window is connected and its own share reaches the relay.
  ASSERT_TRUE(f.runUntil([&] { return f.module->proxyExtension().connectionCount() == 1; }));
  ASSERT_TRUE(f.runUntil([&] { return ui.has("token ok"); })) << ui.lines().size();
  EXPECT_TRUE(ui.has("FileTransferUi 10"));

  // The UI program's file reaches a viewer.
  auto v = f.connect();
  ASSERT_TRUE(v->serverOffers);
  v->enable();
  const Offer o = takeOffer(*v);
  ASSERT_EQ(o.entries.size(), 1u);
  EXPECT_EQ(o.entries[0].name, "from-ui.bin");
  EXPECT_EQ(o.entries[0].size, uiFile.size());
  const ShareViewer::Download got = v->fetch("from-ui.bin", o.shareId, 3, false);
  EXPECT_EQ(got.error, "");
  EXPECT_TRUE(got.eof);
  EXPECT_EQ(got.data.size(), uiFile.size());
  EXPECT_EQ(fnv(got.data), fnv(uiFile));
  ASSERT_TRUE(f.runUntil([&] { return ui.hasPrefix("served "); }));
  EXPECT_TRUE(ui.has("served " + std::to_string(uiFile.size())));
  // Requests on the local channel never ask for compression.
  EXPECT_TRUE(ui.has("requested from-ui.bin compress 0"));

  // A viewer's file reaches the UI program, and its release comes back.
  offer(*v, 77, 0, {{"from-viewer.bin", viewerFile.size(), 0}});
  const Served s = serve(*v, viewerFile);
  EXPECT_EQ(s.request.text, "from-viewer.bin");
  EXPECT_EQ(s.sent, viewerFile.size());
  const std::string line =
      "got from-viewer.bin " + std::to_string(viewerFile.size()) + " " + hex(fnv(viewerFile));
  ASSERT_TRUE(f.runUntil([&] { return ui.hasPrefix("got "); }));
  EXPECT_TRUE(ui.has(line)) << ui.lines().back();
  EXPECT_EQ(fnv(readFile(saveDir + "/from-viewer.bin")), fnv(viewerFile));
  const Pdu release = seenOrNext(*v, 9);
  EXPECT_EQ(release.shareId, 77u);

  // Switching file transfer off closes the window's connection, which ends
  // the program.
  {
    zeltest::ScopedParam off("ShareFiles", "0");
    f.core->updateStatus();
    EXPECT_EQ(f.module->proxyExtension().connectionCount(), 0u);
    EXPECT_EQ(ui.waitExit(f, 20000), 0);
  }
  EXPECT_TRUE(ui.has("closed"));
  for (const std::string& l : ui.lines())
    EXPECT_NE(l.rfind("fail", 0), 0u) << l;
}

}  // namespace
}  // namespace fttest
