// The extension, its write pump and the managers at class level: a real
// server connection over memory carries the PDUs both ways.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FtTestServer.h"
#include "ScopedParam.h"
#include "ft/DownloadManager.h"
#include "ft/Extension.h"
#include "ft/FileProxy.h"
#include "ft/UploadManager.h"
#include "rdr/MemInStream.h"

namespace fttest {
namespace {

// A shared file whose content lives in memory.
class MemFile : public ft::FileProxy {
 public:
  MemFile(const char* name, std::string bytes) : ft::FileProxy(name, 0, 0, 0, 0, 0) {
    content = std::move(bytes);
    size = content.size();
  }
  std::unique_ptr<rdr::InStream> open(uint64_t offset, rfb::Connection*,
                                      ft::UploadManager*) override {
    return std::make_unique<rdr::MemInStream>(content.data() + offset,
                                              int(content.size() - offset));
  }
  std::string content;
};

// The upload manager with its next share id within reach.
class SeededUploads : public ft::UploadManager {
 public:
  using ft::UploadManager::UploadManager;
  void seed(uint32_t next) { nextShareId_ = next; }
};

class TestFt : public ft::Extension {
 public:
  const char* name() const override { return "FileTransfer"; }
  bool transferAllowed(rfb::Connection&) override { return true; }
  bool wantsCompression(rfb::Connection&) override { return false; }
};

// Everything the listeners and observers were told, as text.
struct Calls : ft::ShareListener, ft::ConnectionObserver {
  void shareAdvertised(uint32_t id, uint32_t flags) override {
    log.push_back("advertised " + std::to_string(id) + " " + std::to_string(flags));
  }
  void shareProxyAdded(ft::ShareProxy* p) override {
    log.push_back("added " + std::to_string(p->shareId()));
  }
  void shareProxyRemoved(ft::ShareProxy* p) override {
    log.push_back("removed " + std::to_string(p->shareId()));
  }
  void connectionEnabled(rfb::Connection*, bool enabled) override {
    log.push_back(enabled ? "enabled" : "disabled");
  }
  std::vector<std::string> log;
};

// One connection over memory with the extension, one upload manager and a
// download manager made on demand.
struct Harness : ft::ConnectionManager {
  Harness() : uploads(&ext) {
    ext.setConnectionManager(this);
    ext.addShareListener(&calls);
    ext.addConnectionObserver(&calls);
    // The server's own recording extension of that name steps aside.
    s.conn->enableExtension(&s.ext, false);
    s.conn->enableExtension(&ext, true);
    s.out();
  }
  ~Harness() override {
    if (ext.hasConnection(s.conn.get())) enable(false);
    // The connection lets go of the extension while both are whole.
    s.conn->disableExtensions();
    ext.removeShareListener(&calls);
    ext.removeConnectionObserver(&calls);
  }
  ft::UploadManager* createUploadManager(ft::Extension*, rfb::Connection*) override {
    return &uploads;
  }
  ft::DownloadManager* createDownloadManager(ft::Extension* e, rfb::Connection* c) override {
    download = new ft::DownloadManager(e, c);
    return download;
  }
  void releaseManagers(ft::UploadManager*, ft::DownloadManager* dm) override {
    released++;
    if (dm == download) download = nullptr;
    delete dm;
  }

  void enable(bool on, const char* name = "FileTransfer") {
    s.feed(Bytes::framed(Bytes().u16(17).str8(name).u8(on ? 1 : 0).s));
  }
  void pdu(const Bytes& b) { s.feed(pduMsg(b.s)); }
  rfb::Connection* conn() { return s.conn.get(); }
  // The types of the PDUs written since the last call.
  std::vector<uint32_t> written() {
    std::vector<uint32_t> types;
    const std::string out = s.out();
    std::string msg;
    size_t pos = 0;
    while (pos + 2 <= out.size()) {
      const unsigned h = (uint8_t(out[pos]) << 8) | uint8_t(out[pos + 1]);
      msg += out.substr(pos + 2, h & 0x7fff);
      pos += 2 + (h & 0x7fff);
      if (!(h & 0x8000)) continue;
      if (msg.size() >= 19 && msg.compare(0, 2, std::string("\0\x12", 2)) == 0) {
        const size_t p = 3 + uint8_t(msg[2]);
        types.push_back(uint32_t(uint8_t(msg[p])) << 24 | uint32_t(uint8_t(msg[p + 1])) << 16 |
                        uint32_t(uint8_t(msg[p + 2])) << 8 | uint8_t(msg[p + 3]));
      }
      msg.clear();
    }
    return types;
  }
  void reqFile(const std::string& name, uint32_t share, uint32_t file, uint64_t limit) {
    Bytes b;
    b.u32(4).str32(name).u32(share).u32(file);
    u64(b, limit);
    u64(b, 0);
    u64(b, ~uint64_t(0));
    pdu(b.u8(0));
  }
  // A share of the given files offered and listed to the connection.
  uint32_t shareFiles(const std::vector<std::pair<const char*, std::string>>& files) {
    const uint32_t id = uploads.newShare(0, 0);
    for (auto& [name, bytes] : files) uploads.addFile(std::make_unique<MemFile>(name, bytes));
    uploads.finishShare();
    uploads.offerShare(conn());
    return id;
  }

  FtTestServer s;
  TestFt ext;
  SeededUploads uploads;
  ft::DownloadManager* download = nullptr;
  Calls calls;
  int released = 0;
};

constexpr uint32_t kShareCtrl = 1, kShareData = 3, kUpdateByteLimit = 5, kFileData = 6,
                   kReleaseShare = 9;

size_t count(const std::vector<uint32_t>& types, uint32_t type) {
  return size_t(std::count(types.begin(), types.end(), type));
}

TEST(UploadManagerEdge, ShareIdsCountOnAndWrapPastZero) {
  struct Case {
    uint32_t seed;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {5, {5, 6, 7}},
      {0xfffffffeu, {0xfffffffeu, 0xffffffffu, 1}},
      {0xffffffffu, {0xffffffffu, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    Harness h;
    h.uploads.seed(c.seed);
    for (uint32_t want : c.ids) {
      EXPECT_EQ(h.uploads.newShare(0, 0), want);
      EXPECT_EQ(h.uploads.currentShareId(), want);
    }
    // A chosen id takes no number from the sequence.
    EXPECT_EQ(h.uploads.newShare(42, 0), 42u);
    EXPECT_EQ(h.uploads.newShare(0, 0), c.ids.back() == 0xffffffffu ? 1 : c.ids.back() + 1);
  }
}

TEST(UploadManagerEdge, AnOpenShareEndsNoListingUntilFinished) {
  Harness h;
  h.enable(true);
  const uint32_t id = h.uploads.newShare(0, 0);
  h.uploads.addFile(std::make_unique<MemFile>("a", "x"));
  h.uploads.offerShare(h.conn());
  EXPECT_EQ(h.written(), std::vector<uint32_t>{kShareCtrl});
  h.pdu(Bytes().u32(2).u32(id).str32("").u32(0));
  // The entry goes out; with more to come there is no end of listing.
  EXPECT_EQ(h.written(), std::vector<uint32_t>{kShareData});
  h.uploads.addFile(std::make_unique<MemFile>("b", "y"));
  h.ext.scheduleWriteMsg(h.conn());
  EXPECT_EQ(h.written(), std::vector<uint32_t>{kShareData});
  h.ext.scheduleWriteMsg(h.conn());
  EXPECT_TRUE(h.written().empty());
  h.uploads.finishShare();
  h.ext.scheduleWriteMsg(h.conn());
  // The end of a listing is a ShareData of no entries.
  EXPECT_EQ(h.written(), std::vector<uint32_t>{kShareData});
  EXPECT_FALSE(h.uploads.shareDataPending(h.conn()));
}

// Whether a second request is served by scheduleWriteMsg alone, without the
// connection's drain notification.
TEST(ExtensionEdge, ScheduledWritesAfterAPumpThatWrote) {
  struct Case {
    bool prioritise;
    bool outputBacklogged;
    bool servedAtOnce;
  };
  const Case cases[] = {
      // Output that already went out brings no drain notification: the
      // pump must run now or the request would wait for ever.
      {false, false, true},
      // Output still waiting: the drain notification runs the pump.
      {false, true, false},
      {true, false, true},
      {true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prioritise) + std::to_string(c.outputBacklogged));
    zeltest::ScopedParam prio("PrioritiseFileTransfer", c.prioritise ? "1" : "0");
    ASSERT_TRUE(prio.ok());
    Harness h;
    h.enable(true);
    const uint32_t id = h.shareFiles({{"a", "first"}, {"b", "second"}});
    h.written();
    h.s.io.stalled = c.outputBacklogged;
    // A request whose data stops at its limit leaves the pump with work.
    h.reqFile("a", id, 1, 2);
    h.reqFile("b", id, 2, ~uint64_t(0));
    // a's two bytes, then b's data and its end of file.
    EXPECT_EQ(count(h.written(), kFileData), c.servedAtOnce ? 3u : 1u);
    if (c.servedAtOnce) continue;
    h.s.io.stalled = false;
    h.ext.writable(*h.conn());
    // The data of b and its end of file.
    EXPECT_EQ(count(h.written(), kFileData), 2u);
  }
}

TEST(ExtensionEdge, OnePumpSendsWhileTheOutputKeepsUp) {
  struct Case {
    bool outputBacklogged;
    size_t minPdus, maxPdus;
  };
  const Case cases[] = {
      // Several PDUs in one pass, but not a whole large file.
      {false, 2, 63},
      // Output that backs up ends the pass after one PDU.
      {true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outputBacklogged);
    Harness h;
    h.enable(true);
    const uint32_t id = h.shareFiles({{"big", std::string(1 << 20, 'z')}});
    h.written();
    h.s.io.stalled = c.outputBacklogged;
    h.reqFile("big", id, 1, ~uint64_t(0));
    const size_t n = count(h.written(), kFileData);
    EXPECT_GE(n, c.minPdus);
    EXPECT_LE(n, c.maxPdus);
  }
}

// A download stream whose limit the test sets.
struct LimitStream : ft::DownloadManager::Stream {
  uint64_t byteLimit() override { return limit; }
  void dataReady(const uint8_t*, int) override {}
  void close(const char*) override { closed = true; }
  uint64_t limit = 0;
  bool closed = false;
};

TEST(DownloadManagerEdge, LowWaterMarkHoldsRenewals) {
  struct Case {
    const char* lwm;
    uint64_t granted, received, limit;
    bool renewed;
  };
  const Case cases[] = {
      {"-1", 1000, 0, 1001, true},
      {"-1", 1000, 999, 1000, false},  // the limit did not grow
      {"0", 1000, 999, 5000, false},   // one byte still outstanding
      {"0", 1000, 1000, 5000, true},
      {"0", 1000, 1000, 1000, false},
      {"100", 1000, 899, 5000, false},
      {"100", 1000, 900, 5000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lwm) + " " + std::to_string(c.granted) + " " +
                 std::to_string(c.received));
    zeltest::ScopedParam lwm("FileTransferLWM", c.lwm);
    ASSERT_TRUE(lwm.ok());
    Harness h;
    h.enable(true);
    ft::DownloadManager* dm = h.ext.getDownloadManager(h.conn());
    ASSERT_NE(dm, nullptr);
    LimitStream st;
    dm->addStream({3, 4}, &st);
    st.granted = c.granted;
    st.received = c.received;
    st.limit = c.limit;
    h.written();
    EXPECT_EQ(dm->writeByteLimits(), c.renewed);
    EXPECT_EQ(count(h.written(), kUpdateByteLimit), c.renewed ? 1u : 0u);
    EXPECT_EQ(st.granted, c.renewed ? c.limit : c.granted);
    dm->cancel({3, 4});
    EXPECT_TRUE(st.closed);
  }
}

// The share a peer listed, as a proxy: counted references, the listeners
// told of each change, and the release of the share when the last goes.
TEST(ShareProxyEdge, ReferencesListenersAndRelease) {
  Harness h;
  h.enable(true);
  h.calls.log.clear();
  h.pdu(Bytes().u32(kShareCtrl).u32(77).u8(0).u32(5));
  // Advertised to the listeners; the manager asks for the listing.
  EXPECT_EQ(h.calls.log, std::vector<std::string>{"advertised 77 5"});
  EXPECT_EQ(h.written(), std::vector<uint32_t>{2});
  // An unknown code is only logged.
  h.pdu(Bytes().u32(kShareCtrl).u32(78).u8(2).u32(0));
  EXPECT_EQ(h.calls.log.size(), 1u);
  h.pdu(Bytes().u32(kShareData).u32(77).u32(0));
  ASSERT_EQ(h.calls.log.size(), 2u);
  EXPECT_EQ(h.calls.log[1], "added 77");

  ft::ShareProxy* p = h.ext.getShareProxy();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->shareId(), 77u);
  // The extension's reference goes; the caller's keeps the share.
  h.ext.setShareProxy(nullptr);
  EXPECT_EQ(h.calls.log.back(), "removed 77");
  EXPECT_EQ(h.ext.getShareProxy(), nullptr);
  EXPECT_EQ(count(h.written(), kReleaseShare), 0u);
  p->addRef();
  p->release();
  EXPECT_EQ(count(h.written(), kReleaseShare), 0u);
  p->release();
  EXPECT_EQ(count(h.written(), kReleaseShare), 1u);
  // No current proxy: clearing it tells nobody.
  const size_t before = h.calls.log.size();
  h.ext.setShareProxy(nullptr);
  EXPECT_EQ(h.calls.log.size(), before);
}

TEST(ShareProxyEdge, OrphanedWhenItsManagerGoes) {
  Harness h;
  h.enable(true);
  h.pdu(Bytes().u32(kShareCtrl).u32(9).u8(0).u32(0));
  h.pdu(Bytes().u32(kShareData).u32(9).u32(0));
  ft::ShareProxy* p = h.ext.getShareProxy();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->manager(), h.download);
  h.enable(false);
  // The manager is gone: the proxy forgets it and is no longer current.
  EXPECT_EQ(p->manager(), nullptr);
  EXPECT_EQ(h.ext.getShareProxy(), nullptr);
  EXPECT_EQ(h.calls.log.back(), "removed 9");
  // Its last release must not reach the manager that went.
  p->release();
}

TEST(ExtensionEdge, ObserversSeeEachConnectionOnceEnabledAndOnceGone) {
  struct Step {
    const char* name;
    bool on;
    std::vector<std::string> told;
    bool hasEntry;
    int released;
  };
  const Step steps[] = {
      {"Other", true, {}, false, 0},
      {"FileTransfer", true, {"enabled"}, true, 0},
      // A second enable keeps the entry and its compression streams.
      {"FileTransfer", true, {}, true, 0},
      {"Other", false, {}, true, 0},
      // Managers never made are still handed back, as nones.
      {"FileTransfer", false, {"disabled"}, false, 1},
  };
  Harness h;
  for (const Step& st : steps) {
    SCOPED_TRACE(std::string(st.name) + (st.on ? " on" : " off"));
    h.calls.log.clear();
    h.enable(st.on, st.name);
    EXPECT_EQ(h.calls.log, st.told);
    EXPECT_EQ(h.ext.hasConnection(h.conn()), st.hasEntry);
    EXPECT_EQ(h.released, st.released);
  }
  EXPECT_THROW(h.ext.scheduleWriteMsg(h.conn()), plat::Exception);
}

}  // namespace
}  // namespace fttest
