// File transfer end to end: a real RFB server over TCP on loopback with the
// "FileTransfer" extension attached, and a viewer that speaks the share
// protocol itself (written here from the protocol, not with the server's
// reader and writer): listings at several depths, downloads of many sizes
// with and without compression, the server fetching from the viewer's
// share, flow control, errors, and screen updates during a long transfer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FtTcpFixture.h"

using namespace fttest;

namespace {

// The share of most tests: a few files at three levels.
void smallTree(const TempDir& d) {
  mkdir((d / "sub").c_str(), 0755);
  mkdir((d / "sub/deep").c_str(), 0755);
  writeFile(d / "a.txt", "alpha");
  writeFile(d / "sub/b.txt", "bravo");
  writeFile(d / "sub/deep/c.txt", "charlie");
}

std::vector<std::string> names(const std::vector<Entry>& es) {
  std::vector<std::string> out;
  for (const Entry& e : es)
    out.push_back(e.name + ((e.flags & 1) ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// The viewer as source: serves bytes for one request within the limits the
// server grants, raising them as UpdateByteLimit arrives.
void serve(ShareViewer& v, const Pdu& req, const std::string& bytes, bool compress) {
  uint64_t limit = req.byteLimit;
  size_t sent = size_t(req.start);
  const size_t end = std::min<size_t>(bytes.size(), size_t(std::min<uint64_t>(req.end, kAll)));
  while (sent < end) {
    if (sent >= limit) {
      Pdu p = v.until(5);
      limit = p.byteLimit;
      continue;
    }
    const size_t n = std::min<size_t>({end - sent, size_t(limit - sent), 16000});
    if (compress)
      v.compressedFileData(req.shareId, req.fileId, bytes.substr(sent, n));
    else
      v.fileData(req.shareId, req.fileId, bytes.substr(sent, n));
    sent += n;
  }
  v.fileEof(req.shareId, req.fileId);
}

}  // namespace

TEST(FileTransferTcp, ListsTheShareAtSeveralDepths) {
  Fixture f;
  smallTree(f.dir);
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  EXPECT_TRUE(v->serverOffers);
  struct Case {
    const char* relName;
    uint32_t depth;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", 0, {"a.txt", "sub/", "sub/b.txt", "sub/deep/", "sub/deep/c.txt"}},
      {"", 1, {"a.txt", "sub/"}},
      {"", 2, {"a.txt", "sub/", "sub/b.txt", "sub/deep/"}},
      {"sub", 0, {"sub/b.txt", "sub/deep/", "sub/deep/c.txt"}},
      {"sub", 1, {"sub/b.txt", "sub/deep/"}},
      {"sub/deep", 0, {"sub/deep/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.relName) + " to depth " + std::to_string(c.depth));
    EXPECT_EQ(names(v->list(share, c.relName, c.depth)), c.names);
  }
}

TEST(FileTransferTcp, DownloadsFilesWholeWithAndWithoutCompression) {
  Fixture f;
  struct File {
    const char* name;
    std::string bytes;
    bool shrinks;
  };
  std::string text;
  while (text.size() < 200000)
    text += "line " + std::to_string(text.size()) + " of a text that deflate shrinks\n";
  const File files[] = {
      {"empty", "", false},
      {"one", "x", false},
      {"pdu-noise", noise(16370, 1), false},
      {"pdu-plus-one-noise", noise(16371, 2), false},
      {"pdu-text", text.substr(0, 16370), true},
      {"pdu-plus-one-text", text.substr(0, 16371), true},
      {"text", text, true},
      {"noise", noise(300000, 3), false},
  };
  for (const File& file : files)
    writeFile(f.dir / file.name, file.bytes);
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  uint32_t id = 1;
  for (const File& file : files)
    for (bool compress : {false, true}) {
      SCOPED_TRACE(std::string(file.name) + (compress ? " compressed" : " plain"));
      ShareViewer::Download d = v->fetch(file.name, share, id++, compress);
      EXPECT_TRUE(d.eof);
      EXPECT_EQ(d.error, "");
      EXPECT_EQ(d.data.size(), file.bytes.size());
      EXPECT_EQ(fnv(d.data), fnv(file.bytes));
      // Compressed only when asked for and when the first bytes shrink.
      EXPECT_EQ(d.compressedPdus > 0, compress && file.shrinks);
    }
}

TEST(FileTransferTcp, HundredMegabytes) {
  Fixture f;
  const size_t size = 100u << 20;
  {
    // Sparse, with bytes of its own here and there.
    const int fd = open((f.dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    for (size_t at = 0; at < size; at += 7u << 20) {
      const std::string n = noise(5000, uint32_t(at));
      ASSERT_EQ(pwrite(fd, n.data(), n.size(), off_t(at)), ssize_t(n.size()));
    }
    close(fd);
  }
  const uint64_t expected = fnv(readFile(f.dir / "big"));
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    ShareViewer::Download d = v->fetch("big", share, compress ? 2 : 1, compress, 4u << 20);
    EXPECT_TRUE(d.eof);
    EXPECT_EQ(d.data.size(), size);
    EXPECT_EQ(fnv(d.data), expected);
  }
}

TEST(FileTransferTcp, TreeOfAThousandSmallFiles) {
  Fixture f;
  std::map<std::string, std::string> files;
  for (int d = 0; d < 10; d++) {
    mkdir((f.dir / ("d" + std::to_string(d))).c_str(), 0755);
    for (int i = 0; i < 100; i++) {
      const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(i);
      const std::string bytes =
          i % 2 ? noise(size_t(i * 37), uint32_t(d * 100 + i)) : std::string(size_t(i * 53), 'z');
      writeFile(f.dir / name, bytes);
      files[name] = bytes;
    }
  }
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  const std::vector<Entry> all = v->list(share, "", 0);
  EXPECT_EQ(all.size(), 1010u);
  EXPECT_EQ(v->list(share, "", 1).size(), 10u);
  EXPECT_EQ(v->list(share, "d3", 1).size(), 100u);
  uint32_t id = 1;
  for (const Entry& e : all) {
    if (e.flags & 1) continue;
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(files.count(e.name));
    EXPECT_EQ(e.size, files[e.name].size());
    ShareViewer::Download d = v->fetch(e.name, share, id, id % 2 == 0);
    id++;
    EXPECT_TRUE(d.eof);
    EXPECT_EQ(d.data, files[e.name]);
  }
  EXPECT_EQ(id, 1001u);
}

// The server follows the viewer's share and downloads from it as the
// viewer does from the server's.
// Also with a viewer that starts sending a while after the request, as
// one across a network does: its window is renewed as the bytes come,
// with nothing else written to the connection.
TEST(FileTransferTcp, ServerFetchesFromTheViewersShare) {
  for (auto [compress, lateMs] : {std::pair{false, 0}, {true, 0}, {false, 50}}) {
    SCOPED_TRACE(std::string(compress ? "compressed" : "plain") + ", after " +
                 std::to_string(lateMs) + " ms");
    Fixture f;
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    const std::string big = noise(3000000, 9) + std::string(1000000, 'q');
    v->advertise(77);
    Pdu req = v->until(2);
    EXPECT_EQ(req.shareId, 77u);
    v->shareData(77, {{"docs", 0, 1}, {"docs/big.bin", big.size(), 0}, {"tiny", 1, 0}});
    v->shareData(77, {});
    ASSERT_TRUE(f.runUntil([&] {
      ft::ShareProxy* p = f.ext.getShareProxy();
      const bool ok = p && p->size() == 3;
      if (p) p->release();
      return ok;
    }));
    rfb::Connection* conn = f.managers.last;
    ft::DownloadManager* dm = f.managers.downloads.at(conn);
    EXPECT_EQ(dm->state(), 3);
    Sink sink;
    dm->addStream({77, 5}, &sink);
    dm->requestDownload({77, 5}, "docs/big.bin", 0, kAll);
    f.ext.scheduleWriteMsg(conn);
    Pdu rf = v->until(4);
    f.runFor(lateMs);
    EXPECT_EQ(rf.text, "docs/big.bin");
    EXPECT_EQ(rf.fileId, 5u);
    EXPECT_EQ(rf.byteLimit, sink.window);
    EXPECT_EQ(rf.flags & 1, 1u);
    serve(*v, rf, big, compress);
    ASSERT_TRUE(f.runUntil([&] { return sink.closed > 0; }));
    EXPECT_EQ(sink.closed, 1);
    EXPECT_EQ(sink.closeText, "");
    EXPECT_EQ(fnv(sink.data), fnv(big));
  }
}

// The source never sends beyond the limit; a limit at the start sends
// nothing until raised; a stalled upload holds up no other.
TEST(FileTransferTcp, FlowControl) {
  Fixture f;
  const std::string a = noise(50000, 4), b = noise(80000, 5);
  writeFile(f.dir / "a", a);
  writeFile(f.dir / "b", b);
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  // Nothing for a until it is raised: a listing behind the request comes
  // back first and alone.
  v->reqFile("a", share, 1, 1000, 1000, kAll);
  v->list(share, "", 0);
  for (const Pdu& p : v->skipped)
    EXPECT_NE(p.fileId, 1u) << "PDU " << p.type << " before the limit was raised";
  v->skipped.clear();
  // b runs to its end while a sits at its limit.
  v->updateLimit(share, 1, 1100);
  v->reqFile("b", share, 2, kAll);
  std::string gotA, gotB;
  bool eofB = false;
  while (!eofB) {
    Pdu p = v->next();
    if (p.type != 6 && p.type != 10) continue;
    if (p.fileId == 1) gotA += p.data;
    if (p.fileId == 2) {
      if (p.data.empty()) eofB = true;
      gotB += p.data;
    }
  }
  EXPECT_EQ(gotB, b);
  // Whatever of a came, none of it beyond 1100 (it started at 1000).
  v->list(share, "", 1);
  for (const Pdu& p : v->skipped)
    if (p.fileId == 1) gotA += p.data;
  v->skipped.clear();
  EXPECT_EQ(gotA, a.substr(1000, 100));
  // Raised to the end, a completes.
  v->updateLimit(share, 1, kAll);
  std::string rest;
  for (;;) {
    Pdu p = v->next();
    if (p.fileId != 1 || (p.type != 6 && p.type != 10)) continue;
    if (p.data.empty()) break;
    rest += p.data;
  }
  EXPECT_EQ(gotA + rest, a.substr(1000));
}

TEST(FileTransferTcp, ErrorsReachTheViewerAndTheConnectionStays) {
  Fixture f;
  writeFile(f.dir / "gone", "soon removed");
  writeFile(f.dir / "dir-now", "soon a folder");
  writeFile(f.dir / "short", noise(400000, 6));
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  unlink((f.dir / "gone").c_str());
  unlink((f.dir / "dir-now").c_str());
  mkdir((f.dir / "dir-now").c_str(), 0755);
  struct Case {
    const char* what;
    const char* name;
    bool otherShare;
    const char* error;  // a part of the text expected, or null for any
  };
  const Case cases[] = {
      {"unknown share", "short", true, "File not shared: short"},
      {"unknown file", "nothing-here", false, "File not shared: nothing-here"},
      {"file removed", "gone", false, nullptr},
      {"file now unreadable", "dir-now", false, nullptr},
  };
  uint32_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShareViewer::Download d = v->fetch(c.name, c.otherShare ? share + 1000 : share, id++, false);
    EXPECT_TRUE(d.eof);
    EXPECT_FALSE(d.error.empty());
    if (c.error) {
      EXPECT_NE(d.error.find(c.error), std::string::npos) << d.error;
    }
    EXPECT_EQ(names(v->list(share, "", 0)).size(), 3u);
  }
  {
    SCOPED_TRACE("file cut short while sent");
    v->reqFile("short", share, 50, 20000);
    Pdu first = v->until(6);
    EXPECT_FALSE(first.data.empty());
    ASSERT_EQ(truncate((f.dir / "short").c_str(), 30000), 0);
    v->updateLimit(share, 50, kAll);
    Pdu err = v->until(7);
    EXPECT_EQ(err.fileId, 50u);
    EXPECT_FALSE(err.text.empty());
    EXPECT_EQ(names(v->list(share, "", 0)).size(), 3u);
  }
}

// Data beyond the granted limit, plain or inflated, never reaches the
// consumer: the download fails and the source is told to stop.
TEST(FileTransferTcp, SinkRefusesDataBeyondItsLimit) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    Fixture f;
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    v->advertise(5);
    v->until(2);
    v->shareData(5, {{"f", 100000, 0}});
    v->shareData(5, {});
    ASSERT_TRUE(f.runUntil([&] { return f.managers.downloads.begin()->second->state() == 3; }));
    rfb::Connection* conn = f.managers.last;
    ft::DownloadManager* dm = f.managers.downloads.at(conn);
    Sink sink;
    sink.fixedLimit = 1000;
    dm->addStream({5, 1}, &sink);
    dm->requestDownload({5, 1}, "f", 0, kAll);
    f.ext.scheduleWriteMsg(conn);
    Pdu rf = v->until(4);
    EXPECT_EQ(rf.byteLimit, 1000u);
    // The viewer ignores the limit.
    const std::string bytes(12000, 'k');
    if (compress)
      v->compressedFileData(5, 1, bytes);
    else
      v->fileData(5, 1, bytes);
    v->fileEof(5, 1);
    Pdu abort = v->until(8);
    EXPECT_EQ(abort.fileId, 1u);
    ASSERT_TRUE(f.runUntil([&] { return sink.closed > 0; }));
    EXPECT_LE(sink.data.size(), 1000u);
    EXPECT_NE(sink.closeText, "");
    EXPECT_EQ(sink.closed, 1);
  }
}

// A download that failed, was cancelled or cut short is never reported to
// its consumer as complete.
TEST(FileTransferTcp, UnfinishedDownloadIsNeverComplete) {
  struct Case {
    const char* what;
    uint64_t end;          // of the range asked for
    size_t send;           // bytes the viewer sends before it stops
    size_t cancelAfter;    // the consumer cancels past this many
    const char* errorPdu;  // the viewer sends FileError with this text
    bool disconnect;       // the viewer goes away instead of ending
  };
  const Case cases[] = {
      {"end of file before the end of the range", 5000, 2000, 0, nullptr, false},
      {"consumer cancels", kAll, 6000, 3000, nullptr, false},
      {"source fails with an empty text", kAll, 100, 0, "", false},
      {"source fails", kAll, 100, 0, "disk on fire", false},
      {"viewer goes away", kAll, 100, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto v = f.viewerWithShare(&share);
    v->advertise(9);
    v->until(2);
    v->shareData(9, {{"f", 100000, 0}});
    v->shareData(9, {});
    ASSERT_TRUE(f.runUntil([&] { return f.managers.downloads.begin()->second->state() == 3; }));
    rfb::Connection* conn = f.managers.last;
    ft::DownloadManager* dm = f.managers.downloads.at(conn);
    Sink sink;
    sink.cancelAfter = c.cancelAfter;
    dm->addStream({9, 1}, &sink);
    dm->requestDownload({9, 1}, "f", 0, c.end);
    f.ext.scheduleWriteMsg(conn);
    v->until(4);
    v->fileData(9, 1, std::string(c.send, 'd'));
    if (c.disconnect) {
      shutdown(f.fds.back(), SHUT_RDWR);
    } else if (c.errorPdu) {
      v->send(Bytes().u32(7).u32(9).u32(1).str32(c.errorPdu));
    } else {
      v->fileEof(9, 1);
    }
    ASSERT_TRUE(f.runUntil([&] { return sink.closed > 0; }));
    EXPECT_EQ(sink.closed, 1);
    EXPECT_NE(sink.closeText, "");
    if (c.errorPdu && *c.errorPdu) {
      EXPECT_EQ(sink.closeText, c.errorPdu);
    }
    if (c.cancelAfter) {
      Pdu abort = v->until(8);
      EXPECT_EQ(abort.fileId, 1u);
    }
  }
}

// Nothing a viewer sends stops the server: bad input closes that viewer's
// connection at most, and another viewer goes on listing the share.
TEST(FileTransferTcp, HostileInputClosesOnlyThatConnection) {
  struct Case {
    const char* what;
    std::string pdu;
    bool closes;
  };
  const Case cases[] = {
      {"PDU type 0", Bytes().u32(0).s, true},
      {"PDU type 11", Bytes().u32(11).u32(1).s, true},
      {"empty compressed data", Bytes().u32(10).u32(1).u32(1).u16(0).s, true},
      {"listing end for a share not followed", Bytes().u32(3).u32(4242).u32(0).s, true},
      {"name over the limit", Bytes().u32(4).str32(std::string(5000, 'n')).u32(1).u32(1).s, true},
      {"share control code 2", Bytes().u32(1).u32(3).u8(2).s, false},
      {"data for no download", Bytes().u32(6).u32(3).u32(3).u16(3).raw("abc").s, false},
      {"abort of no upload", Bytes().u32(8).u32(3).u32(3).s, false},
      {"limit for no upload", Bytes().u32(5).u32(3).u32(3).u32(0).u32(1).s, false},
      {"release of no share", Bytes().u32(9).u32(12345).s, false},
      {"garbage compressed data", Bytes().u32(10).u32(1).u32(1).u16(4).raw("\xff\xff\xff\xff").s,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    smallTree(f.dir);
    f.managers.share(f.dir.path);
    uint32_t share = 0;
    auto hostile = f.viewerWithShare(&share);
    auto other = f.viewerWithShare(&share);
    hostile->send(Bytes().raw(c.pdu));
    if (c.closes) {
      EXPECT_TRUE(f.runUntil([&] { return f.server->connectionCount() == 1; }));
    } else {
      EXPECT_EQ(names(hostile->list(share, "", 1)).size(), 2u);
    }
    EXPECT_EQ(names(other->list(share, "", 0)).size(), 5u);
  }
}

// Enabling twice keeps the connection's state; disabling in the middle of
// an upload ends it and hands the managers back.
TEST(FileTransferTcp, EnableTwiceAndDisableMidTransfer) {
  Fixture f;
  writeFile(f.dir / "big", noise(2000000, 8));
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  v->enable();
  EXPECT_EQ(names(v->list(share, "", 0)).size(), 1u);
  v->reqFile("big", share, 1, kAll);
  v->until(6);
  v->enable(false);
  EXPECT_TRUE(f.runUntil([&] { return f.managers.released == 1; }));
  EXPECT_FALSE(f.managers.upload.hasUploads());
  // The share went with its last holder; offered again, on again: a fresh
  // advertisement and fresh compression streams.
  f.managers.share(f.dir.path);
  v->enable();
  Pdu ad = v->until(1);
  ShareViewer::Download d = v->fetch("big", ad.shareId, 2, false);
  EXPECT_EQ(d.data.size(), 2000000u);
}

// Screen updates to the viewer keep coming while a long transfer runs on
// the same connection: each request is answered with its update while the
// file is still far from its end, and file data goes on arriving between
// the updates. How long an update takes then is bench_filetransfer's figure.
TEST(FileTransferTcp, ScreenUpdatesContinueDuringALongTransfer) {
  // Each update fits one frame of the viewer's framing.
  Fixture f(96, 64);
  const size_t size = 100u << 20;
  {
    const int fd = open((f.dir / "big").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    close(fd);
  }
  f.managers.share(f.dir.path);
  uint32_t share = 0;
  auto v = f.viewerWithShare(&share);
  v->c.setPixelFormat(v->c.pf);
  v->c.setEncodings({0});
  // One full update; the file bytes that came before it are counted.
  auto oneUpdate = [&](size_t* got) {
    const int before = v->updates;
    v->c.updateRequest(false, 0, 0, 96, 64);
    while (v->updates == before) {
      Pdu p = v->next();
      if (p.type == 6 || p.type == 10) {
        ASSERT_FALSE(p.data.empty()) << "the file ended during the updates";
        *got += p.data.size();
      } else {
        ASSERT_EQ(p.type, 0u) << "an unexpected PDU during the transfer";
      }
    }
    EXPECT_EQ(v->updates, before + 1);
  };
  size_t got = 0;
  oneUpdate(&got);
  ASSERT_EQ(got, 0u);
  v->reqFile("big", share, 1, kAll);
  while (got < (1u << 20)) {
    Pdu p = v->next();
    if (p.type == 6) got += p.data.size();
  }
  const size_t before = got;
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE("update " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(oneUpdate(&got));
    ASSERT_LT(got, size) << "the transfer ended before the updates came";
  }
  // The transfer went on beside the updates.
  EXPECT_GT(got, before);
  v->abortFile(share, 1);
}
