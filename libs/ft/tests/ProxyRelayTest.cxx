// The relay between viewers and the UI program's file window: a real server
// with the "FileTransfer" extension over TCP and the proxy extension over
// socket pairs, both served by the relaying connection manager.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "LogCapture.h"
#include "ProxyFixture.h"
#include "ScopedParam.h"
#include "ft/ProxyDownloadManager.h"
#include "ft/ProxyFileProxy.h"

namespace fttest {
namespace {

// Which side offers the share and which side fetches from it.
enum class Way { kViewerToUi, kUiToViewer };

const char* wayName(Way w) {
  return w == Way::kViewerToUi ? "viewer to UI" : "UI to viewer";
}

// The server with a viewer and a UI peer, seen as the source and the sink
// of one way.
struct Relay : RelayFixture {
  explicit Relay(Way w) : way(w), e(ends()) {}
  ShareViewer& source() { return way == Way::kViewerToUi ? *e.viewer : *e.ui; }
  ShareViewer& sink() { return way == Way::kViewerToUi ? *e.ui : *e.viewer; }
  Way way;
  Ends e;
};

const Way kWays[] = {Way::kViewerToUi, Way::kUiToViewer};

const std::vector<Entry> kThreeFiles = {{"a.txt", 5, 0}, {"b.bin", 70000, 0}, {"c", 0, 4}};

struct ShareCase {
  const char* name;
  uint32_t flags;
  std::vector<Entry> entries;
};
const ShareCase kShares[] = {
    {"three files", 0, kThreeFiles},
    {"a folder and its files", 5, {{"d", 0, 1}, {"d/x", 3, 0}, {"d/y", 9, 2}}},
    {"nothing in it", 2, {}},
    {"more entries than one PDU", 0,
     [] {
       std::vector<Entry> v;
       for (int i = 0; i < 120; i++)
         v.push_back({"f" + std::to_string(i), uint64_t(i), 0});
       return v;
     }()},
};

// This process's resident memory in KiB, 0 when unknown.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return 0;
}

// Viewers each within the bound of one share must not add up to the
// server's memory: the listings of all of them together stay within one
// bound, the share that would pass it is refused (released back to its
// viewer, whose session goes on and may offer again once there is room),
// the others keep what they offered, and what a refused or withdrawn share
// held is given back.
TEST(ProxyRelay, OffersOfAllViewersTogetherStayWithinOneBound) {
  using Manager = ft::proxy::DownloadManager;
  constexpr int kViewers = 16;
  constexpr int kEntries = 4096;
  constexpr size_t kNameLength = 1000;
  const int64_t perViewer = int64_t(kEntries) * int64_t(kNameLength + Manager::kEntryOverhead);
  const int fit = int(Manager::kMaxHeldBytes / perViewer);
  ASSERT_LT(fit, kViewers);
  const long before = residentKiB();
  plattest::LogCapture log({"DownloadManager"}, 0);
  {
    RelayFixture f;
    ASSERT_EQ(Manager::heldBytes(), 0);
    std::vector<std::unique_ptr<ShareViewer>> viewers;
    int64_t most = 0;
    for (int i = 0; i < kViewers; i++) {
      SCOPED_TRACE("viewer " + std::to_string(i));
      viewers.push_back(f.viewer());
      ShareViewer& v = *viewers.back();
      const uint32_t share = uint32_t(100 + i);
      bool refused = false;
      try {
        v.send(Bytes().u32(1).u32(share).u8(0).u32(0));
        ASSERT_EQ(v.until(2).shareId, share);
        for (int n = 0; n < kEntries; n += 20) {
          std::vector<Entry> part;
          for (int k = n; k < n + 20 && k < kEntries; k++) {
            std::string name = std::to_string(i) + "-" + std::to_string(k) + "-";
            name.resize(kNameLength, 'n');
            part.push_back({name, 1, 0});
          }
          v.shareData(share, part);
          most = std::max(most, Manager::heldBytes());
        }
        v.shareData(share, {});
        if (i >= fit) refused = seenOrNext(v, 9).shareId == share;
        // Its session goes on: an update still answers a request.
        v.c.updateRequest(false, 0, 0, 1, 1);
        v.until(0);
      } catch (ClientError& e) {
        ADD_FAILURE() << e.what();
      }
      const int64_t expected = std::min(i + 1, fit) * perViewer;
      ASSERT_TRUE(f.runUntil([&] { return Manager::heldBytes() == expected; }))
          << Manager::heldBytes() << " held, " << expected << " expected";
      most = std::max(most, Manager::heldBytes());
      EXPECT_EQ(refused, i >= fit);
      EXPECT_EQ(log.contains("Share " + std::to_string(share) +
                             " refused: it would take the shares of all connections past " +
                             std::to_string(Manager::kMaxHeldBytes) + " bytes"),
                i >= fit)
          << log.all();
    }
    EXPECT_LE(most, Manager::kMaxHeldBytes);
    printf("[ share offers ] %d viewers of %d entries of %zu bytes: %d kept, resident %ld KiB "
           "before, %ld KiB after\n",
           kViewers, kEntries, kNameLength, fit, before, residentKiB());
    // A viewer within the bound still offers once the first one withdraws
    // its share.
    viewers.front()->send(Bytes().u32(1).u32(100).u8(1));
    ASSERT_TRUE(
        f.runUntil([&] { return Manager::heldBytes() == int64_t(fit - 1) * perViewer; }));
    // A viewer whose share was refused offers again within the session.
    offer(*viewers.back(), 900, 0, {{"late", 1, 0}});
    EXPECT_TRUE(f.runUntil([&] {
      return Manager::heldBytes() ==
             int64_t(fit - 1) * perViewer + int64_t(4 + Manager::kEntryOverhead);
    }));
  }
  EXPECT_EQ(Manager::heldBytes(), 0);
}

TEST(ProxyRelay, CompletedShareIsOfferedOnTheOtherSideWithItsFlagsAndEntries) {
  for (Way way : kWays) {
    for (const ShareCase& c : kShares) {
      SCOPED_TRACE(std::string(wayName(way)) + ": " + c.name);
      Relay r(way);
      offer(r.source(), 41, c.flags, c.entries);
      Offer o = takeOffer(r.sink());
      EXPECT_NE(o.shareId, 0u);
      EXPECT_EQ(o.flags, c.flags);
      ASSERT_EQ(o.entries.size(), c.entries.size());
      for (size_t i = 0; i < c.entries.size(); i++) {
        EXPECT_EQ(o.entries[i].name, c.entries[i].name);
        EXPECT_EQ(o.entries[i].size, c.entries[i].size);
        EXPECT_EQ(o.entries[i].flags, c.entries[i].flags);
      }
    }
  }
}

TEST(ProxyRelay, NewestCompletedShareOfAnyViewerReplacesTheOffer) {
  RelayFixture f;
  auto first = f.viewer();
  auto second = f.viewer();
  auto u = f.ui();
  offer(*first, 7, 0, {{"one", 1, 0}});
  Offer a = takeOffer(*u);
  offer(*second, 7, 0, {{"two", 2, 0}, {"three", 3, 0}});
  Offer b = takeOffer(*u);
  EXPECT_NE(a.shareId, b.shareId);
  ASSERT_EQ(b.entries.size(), 2u);
  EXPECT_EQ(b.entries[0].name, "two");
  EXPECT_EQ(b.entries[1].name, "three");
}

TEST(ProxyRelay, ConnectionsOfOneExtensionShareOneOffer) {
  RelayFixture f;
  auto v = f.viewer();
  auto u1 = f.ui();
  auto u2 = f.ui();
  offer(*v, 9, 0, kThreeFiles);
  Offer o1 = takeOffer(*u1);
  Offer o2 = takeOffer(*u2);
  EXPECT_EQ(o1.shareId, o2.shareId);
  EXPECT_EQ(o2.entries.size(), 3u);
}

// A side whose connection arrived after the share was completed, or whose
// connection had not been written to yet, is offered it all the same.
TEST(ProxyRelay, LateConnectionsAreOfferedTheCurrentShare) {
  struct Case {
    const char* name;
    Way way;
    bool sinkFirst;  // a sink connection exists before the share completes
  };
  const Case kCases[] = {
      {"UI connecting after the viewer's share", Way::kViewerToUi, false},
      {"viewer connecting after the UI's share", Way::kUiToViewer, false},
      {"viewer connected before, never written to", Way::kUiToViewer, true},
      {"second UI connection after the first", Way::kViewerToUi, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RelayFixture f;
    auto sinkOf = [&] { return c.way == Way::kViewerToUi ? f.ui() : f.viewer(); };
    std::unique_ptr<ShareViewer> source = c.way == Way::kViewerToUi ? f.viewer() : f.ui();
    std::unique_ptr<ShareViewer> early;
    if (c.sinkFirst) early = sinkOf();
    offer(*source, 12, 3, {{"late", 4, 0}});
    std::unique_ptr<ShareViewer> sink;
    if (early && c.way == Way::kViewerToUi) {
      takeOffer(*early);
      sink = sinkOf();
    } else {
      sink = early ? std::move(early) : sinkOf();
    }
    Offer o = takeOffer(*sink);
    EXPECT_EQ(o.flags, 3u);
    ASSERT_EQ(o.entries.size(), 1u);
    EXPECT_EQ(o.entries[0].name, "late");
  }
}

TEST(ProxyRelay, WithdrawalAtTheSourceWithdrawsTheOfferOnly) {
  for (Way way : kWays) {
    SCOPED_TRACE(wayName(way));
    Relay r(way);
    offer(r.source(), 30, 0, kThreeFiles);
    Offer o = takeOffer(r.sink());
    r.source().send(Bytes().u32(1).u32(30).u8(1).u32(0));
    Pdu w = r.sink().until(1);
    EXPECT_EQ(w.code, 1u);
    EXPECT_EQ(w.shareId, o.shareId);
    // A share withdrawn before its listing ended was never offered: the
    // sink hears nothing of it, and the next it sees is the next offer.
    r.source().send(Bytes().u32(1).u32(31).u8(0).u32(0));
    r.source().until(2);
    r.source().send(Bytes().u32(1).u32(31).u8(1).u32(0));
    offer(r.source(), 32, 0, {{"next", 1, 0}});
    Pdu next = r.sink().until(1);
    EXPECT_EQ(next.code, 0u) << "withdrawal of share " << next.shareId;
  }
}

struct FileCase {
  const char* name;
  size_t size;
  uint64_t start;
  bool sinkAsksCompression;
};
const FileCase kFiles[] = {
    {"empty", 0, 0, false},
    {"one byte", 1, 0, false},
    {"larger than the ring", 100000, 0, false},
    {"larger than the ring, the sink asking for compression", 100000, 0, true},
    {"from an offset", 50000, 12345, false},
};

// With a small ring the source is held back by the limits the relay grants:
// never further ahead than the ring holds, the first grant the whole ring.
TEST(ProxyRelay, FileBytesCrossTheRelayWithinTheRing) {
  constexpr int kRing = 16384;
  zeltest::ScopedParam ring("FileTransferBufferSize", std::to_string(kRing).c_str());
  ASSERT_TRUE(ring.ok());
  for (Way way : kWays) {
    for (const FileCase& c : kFiles) {
      SCOPED_TRACE(std::string(wayName(way)) + ": " + c.name);
      Relay r(way);
      const std::string content = noise(c.size, uint32_t(c.size) + 1);
      offer(r.source(), 50, 0, {{"f", c.size, 0}});
      Offer o = takeOffer(r.sink());
      r.sink().reqFile("f", o.shareId, 77, 1 << 24, c.start, kAll, c.sinkAsksCompression);
      Served s = serve(r.source(), content);
      ShareViewer::Download d = collect(r.sink(), o.shareId, 77);
      EXPECT_TRUE(d.eof);
      EXPECT_EQ(d.error, "");
      const std::string expected = content.substr(std::min<size_t>(c.start, c.size));
      EXPECT_EQ(d.data.size(), expected.size());
      EXPECT_EQ(fnv(d.data), fnv(expected));
      // The source is asked for its own share and the name it listed.
      EXPECT_EQ(s.request.shareId, 50u);
      EXPECT_EQ(s.request.text, "f");
      EXPECT_EQ(s.request.start, c.start);
      EXPECT_EQ(s.request.end, kAll);
      EXPECT_EQ(s.request.byteLimit, c.start + kRing);
      EXPECT_LE(s.mostAhead, uint64_t(kRing));
      // Requests to the UI never ask for compression; to viewers they do.
      EXPECT_EQ(s.request.flags, way == Way::kUiToViewer ? 0u : 1u);
    }
  }
}

// A ring of no bytes would grant the source nothing, ever.
TEST(ProxyRelay, EmptyBufferSettingStillLetsFilesThrough) {
  zeltest::ScopedParam ring("FileTransferBufferSize", "0");
  ASSERT_TRUE(ring.ok());
  Relay r(Way::kViewerToUi);
  const std::string content = noise(3000, 5);
  offer(r.source(), 3, 0, {{"z", content.size(), 0}});
  Offer o = takeOffer(r.sink());
  r.sink().reqFile("z", o.shareId, 1, 1 << 24);
  Pdu req = r.source().until(4);
  ASSERT_GE(req.byteLimit, content.size());
  r.source().fileData(req.shareId, req.fileId, content);
  r.source().fileEof(req.shareId, req.fileId);
  ShareViewer::Download d = collect(r.sink(), o.shareId, 1);
  EXPECT_TRUE(d.eof);
  EXPECT_EQ(d.data, content);
}

// Both ends behind their own limits at once: the UI renews a small window
// from its own thread while the viewer serves within what the relay grants.
TEST(ProxyRelay, LargeFileKeepsTheSourceWithinTheDefaultRing) {
  RelayFixture f;
  auto v = f.viewer();
  auto u = f.ui(true);
  const std::string content = noise(3 << 20, 99);
  std::atomic<bool> listed{false};
  Offer o;
  std::thread lister([&] {
    o = takeOffer(*u);
    listed = true;
  });
  offer(*v, 5, 0, {{"big", content.size(), 0}});
  ASSERT_TRUE(f.runUntil([&] { return listed.load(); }));
  lister.join();
  std::atomic<bool> fetched{false};
  ShareViewer::Download d;
  std::thread fetcher([&] {
    d = u->fetch("big", o.shareId, 2, false, 65536);
    fetched = true;
  });
  Served s = serve(*v, content, 30000);
  ASSERT_TRUE(f.runUntil([&] { return fetched.load(); }));
  fetcher.join();
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.data.size(), content.size());
  EXPECT_EQ(fnv(d.data), fnv(content));
  EXPECT_EQ(s.request.byteLimit, uint64_t(ft::proxy::relayBufferSize()));
  EXPECT_LE(s.mostAhead, uint64_t(ft::proxy::relayBufferSize()));
  EXPECT_GT(s.limits.size(), 2u);
}

TEST(ProxyRelay, SourceErrorEndsTheSinksDownloadWithItsText) {
  for (Way way : kWays) {
    SCOPED_TRACE(wayName(way));
    Relay r(way);
    const std::string content = noise(40000, 3);
    offer(r.source(), 60, 0, {{"f", content.size(), 0}});
    Offer o = takeOffer(r.sink());
    r.sink().reqFile("f", o.shareId, 8, 1 << 24);
    serve(r.source(), content, 4000, 12000, "disk on fire");
    ShareViewer::Download d = collect(r.sink(), o.shareId, 8);
    EXPECT_EQ(d.error, "disk on fire");
    EXPECT_EQ(d.data, content.substr(0, 12000));
  }
}

TEST(ProxyRelay, SinkAbortCancelsTheDownloadAtTheSource) {
  zeltest::ScopedParam ring("FileTransferBufferSize", "8192");
  for (Way way : kWays) {
    SCOPED_TRACE(wayName(way));
    Relay r(way);
    const std::string content = noise(200000, 4);
    offer(r.source(), 70, 0, {{"f", content.size(), 0}});
    Offer o = takeOffer(r.sink());
    r.sink().reqFile("f", o.shareId, 9, 1 << 24);
    Pdu req = r.source().until(4);
    r.source().fileData(req.shareId, req.fileId, content.substr(0, 4000));
    Pdu first = r.sink().until(6);
    EXPECT_EQ(first.data, content.substr(0, 4000));
    r.sink().abortFile(o.shareId, 9);
    Pdu abort = r.source().until(8);
    EXPECT_EQ(abort.shareId, req.shareId);
    EXPECT_EQ(abort.fileId, req.fileId);
  }
}

TEST(ProxyRelay, SourceLeavingFailsTheDownloadAndWithdrawsTheOffer) {
  for (Way way : kWays) {
    SCOPED_TRACE(wayName(way));
    Relay r(way);
    const std::string content = noise(50000, 6);
    offer(r.source(), 80, 0, {{"a", content.size(), 0}, {"b", 10, 0}});
    Offer o = takeOffer(r.sink());
    r.sink().reqFile("a", o.shareId, 3, 1 << 24);
    serve(r.source(), content, 5000, 10000);
    r.sink().until(6);
    if (way == Way::kViewerToUi) {
      // The viewer's socket, the first the fixture made.
      ::close(r.fds.front());
      r.fds.erase(r.fds.begin());
    } else {
      r.proxyExt.closeAll();
    }
    ShareViewer::Download d = collect(r.sink(), o.shareId, 3);
    EXPECT_EQ(d.error, "Connection closed");
    Pdu w = seenOrNext(r.sink(), 1);
    EXPECT_EQ(w.code, 1u);
    EXPECT_EQ(w.shareId, o.shareId);
    // The offer is gone, and so is every file of it.
    r.sink().reqFile("b", o.shareId, 4, 1 << 24);
    ShareViewer::Download later = collect(r.sink(), o.shareId, 4);
    EXPECT_EQ(later.error, "File not shared: b");
    EXPECT_TRUE(later.data.empty());
  }
}

TEST(ProxyRelay, LastSinkReleasingAnOfferReleasesTheSourceShare) {
  RelayFixture f;
  auto v = f.viewer();
  auto u1 = f.ui();
  auto u2 = f.ui();
  offer(*v, 90, 0, kThreeFiles);
  Offer o = takeOffer(*u1);
  takeOffer(*u2);
  u1->releaseShare(o.shareId);
  f.runFor(50);
  EXPECT_EQ(f.reofferedAs(&f.proxyExt, f.viewerDownloads(0), 90), o.shareId);
  u2->releaseShare(o.shareId);
  Pdu r = v->until(9);
  EXPECT_EQ(r.shareId, 90u);
  EXPECT_EQ(f.reofferedAs(&f.proxyExt, f.viewerDownloads(0), 90), 0u);
}

TEST(ProxyRelay, CloseAllEndsEveryProxyConnectionAndItsManagers) {
  RelayFixture f;
  auto v = f.viewer();
  auto u1 = f.ui();
  auto u2 = f.ui();
  offer(*v, 100, 0, kThreeFiles);
  takeOffer(*u1);
  EXPECT_EQ(f.proxyExt.connectionCount(), 2u);
  EXPECT_NE(f.cm.uploadManager(&f.proxyExt), nullptr);
  f.proxyExt.closeAll();
  EXPECT_EQ(f.proxyExt.connectionCount(), 0u);
  EXPECT_EQ(f.cm.uploadManager(&f.proxyExt), nullptr);
  EXPECT_TRUE(u1->c.serverClosed());
  EXPECT_TRUE(u2->c.serverClosed());
  // The viewer goes on: its next share reaches the next UI connection,
  // once the relay has read its listing (until then it holds share 100,
  // and a connection made then is offered that first).
  offer(*v, 101, 0, {{"x", 1, 0}});
  ASSERT_TRUE(f.runUntil([&] { return f.currentShare() == 101; }));
  auto u3 = f.ui();
  Offer o = takeOffer(*u3);
  ASSERT_EQ(o.entries.size(), 1u);
  EXPECT_EQ(o.entries[0].name, "x");
}

// An entry whose source connection is gone cannot be opened.
TEST(ProxyFileProxy, OpeningAfterTheSourceWentFailsWithConnectionClosed) {
  ft::SExtension ext;
  auto* dm = new ft::DownloadManager(&ext, nullptr);
  // The extension keeps the first reference, the entry takes another.
  ext.setShareProxy(new ft::ShareProxy(dm));
  ft::ShareProxy* proxy = ext.getShareProxy();
  ft::proxy::FileProxy file(ft::FileMetadata("n", 0, 1, 0, 0, 0), proxy);
  proxy->release();
  delete dm;
  ft::UploadManager sink(&ext);
  try {
    file.open(0, nullptr, &sink);
    FAIL() << "opened";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.str(), "Connection closed");
  }
}

}  // namespace
}  // namespace fttest
