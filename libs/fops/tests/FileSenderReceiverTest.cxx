// File data both ways between two engines over a real socket pair, moved by
// the sender and receiver at both ends: the receiver's window, position
// checks, completion and cancellation from either side.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FopsTestPeer.h"
#include "fops/ErrorPair.h"
#include "fops/FileReceiver.h"
#include "fops/FileSender.h"

using fopstest::Body;
using fopstest::FopsPair;
using fopstest::LogCapture;
using fopstest::TempFileWriter;
using fopstest::WindowInStream;

namespace {

// The receiving end goes by the size given here, not by what is sent later: it sets how far data
// is asked for and which chunks are out of range.
fops::DirEntry fileEntry(const char* name, uint64_t size) {
  fops::DirEntry e;
  e.name.assign(name);
  e.size = size;
  e.setUnixMode(0100644);
  return e;
}

// Names in a folder, sorted.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives the same empty list as an empty one.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, while the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A progress call carries the bytes added since the last one, not a running total, so the sum must
// come to the file size when a transfer completes.
uint64_t sumDeltas(const fopstest::RecordingCallback& cb) {
  uint64_t n = 0;
  for (const auto& p : cb.progressCalls)
    n += p.delta;
  return n;
}

// The viewer uploads from a stream that hands out `window` bytes per refill;
// the helper asks for data under its window and stores the file.
TEST(FileSenderReceiver, UploadIsRequestedUnderTheWindow) {
  // The first request reaches 1048576 or the end of the file, whichever is less. In the row of
  // 3000000 each later one is the data received plus 1048576: after the first 524288 bytes that is
  // 1572864, and the last, 3145728, is capped to 3000000. An empty file needs no request at all
  // and still completes.
  struct {
    uint64_t size;
    size_t window;
    std::vector<uint64_t> upTos;
  } kCases[] = {
      {0, 16800, {}},
      {1, 16800, {1}},
      {1048576, 524288, {1048576}},
      {1048577, 524288, {1048576, 1048577}},
      {3000000, 524288, {1048576, 1572864, 2097152, 2621440, 3000000}},
      {2000000, 1 << 22, {1048576, 2000000}},
      {1048577, 16800, {1048576, 1048577}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + " in pieces of " + std::to_string(c.window));
    FopsPair p;
    p.init();
    fops::TransferId id(c.size & 0xffffffffu, 77);
    std::string data = fopstest::pattern(c.size);
    // The stream is registered before the request goes out, so the sender knows the id when the
    // first data request comes back; a request for an unknown id is ignored.
    p.viewer.sender.addFile(id, "/viewer/up.bin", c.size,
                            std::make_unique<WindowInStream>(data, c.window));
    p.viewer.uploadFile(id, fileEntry("up.bin", c.size), "");
    // The two ends finish at different moments. Waiting for one alone would leave the other's
    // counts and callbacks unsettled when they are checked.
    ASSERT_TRUE(p.runUntil(
        [&] { return !p.local.callback.finishes.empty() && !p.viewer.callback.finishes.empty(); }));
    EXPECT_EQ(p.viewer.senderTap.upTos, c.upTos);
    EXPECT_EQ(p.viewer.senderTap.completes, 1);
    EXPECT_EQ(fopstest::readFile(p.dir.file("up.bin")), data);
    // The exact list also shows that the temporary file is gone, not merely that the final name
    // exists.
    EXPECT_EQ(listDir(p.dir.path()), std::vector<std::string>{"up.bin"});
    const auto& h = p.local.callback.finishes[0];
    EXPECT_EQ(h.status, fops::FileCallback::kCompleted);
    EXPECT_EQ(h.info.id, id);
    // The direction is told from each end's own side: the same upload is 1 at the helper, which
    // stores the file, and 0 at the viewer, which sends it. The paths differ likewise: the helper
    // reports where the file lies on disk, the viewer the name it gave to addFile.
    EXPECT_EQ(h.info.toDevice, 1);
    EXPECT_EQ(std::string(h.info.path.str()), p.dir.file("up.bin"));
    EXPECT_EQ(h.info.size, c.size);
    const auto& v = p.viewer.callback.finishes[0];
    EXPECT_EQ(v.status, fops::FileCallback::kCompleted);
    EXPECT_EQ(v.info.toDevice, 0);
    EXPECT_STREQ(v.info.path.str(), "/viewer/up.bin");
    EXPECT_EQ(sumDeltas(p.local.callback), c.size);
    EXPECT_EQ(sumDeltas(p.viewer.callback), c.size);
    EXPECT_EQ(p.local.receiver->transfersInProgress(), 0u);
    EXPECT_EQ(p.viewer.sender.transfersInProgress(), 0u);
  }
}

// The helper sends what its file stream holds, in order; the viewer stores
// it under its own window.
TEST(FileSenderReceiver, DownloadSendsWhatTheFileStreamHolds) {
  // The sizes sit on the edges: 16800 is the longest chunk allowed below, 16801 needs a second
  // one, and 1048577 is one byte more than the first request covers.
  const uint64_t kSizes[] = {0, 1, 16800, 16801, 1048577, 3000000};
  for (uint64_t size : kSizes) {
    SCOPED_TRACE(size);
    FopsPair p;
    zeltest::TempDir viewerDir("zel-fops-viewer");
    std::string data = fopstest::pattern(size, 3);
    fopstest::writeFile(p.dir.file("down.bin"), data);
    p.init();
    fops::TransferId id(1, uint32_t(size));
    p.viewer.pathRequest("DownloadFile", id, "down.bin");
    // Two messages are awaited because got[0] is the ServerInit of the session; the answer to the
    // request is got[1].
    ASSERT_TRUE(p.waitFor(2));
    const auto& r = p.viewer.got[1];
    ASSERT_EQ(r.type, "DownloadFileResult");
    EXPECT_FALSE(r.hasError());
    EXPECT_EQ(r.entry.size, size);
    // Adding the file is what starts the data: the receiver then sends its first request. It has
    // to wait for the result, whose entry supplies the name and size to write.
    p.viewer.receiver.addFile(id, std::make_unique<TempFileWriter>(r.entry, viewerDir.path()));
    ASSERT_TRUE(p.runUntil(
        [&] { return !p.local.callback.finishes.empty() && !p.viewer.callback.finishes.empty(); }));
    EXPECT_EQ(fopstest::readFile(viewerDir.file("down.bin")), data);
    uint64_t at = 0;
    // Chunks must join without gap or overlap, and none may be empty. For the empty file the loop
    // does not run and both ends must still finish.
    for (const auto& [pos, len] : p.viewer.receiverTap.chunks) {
      EXPECT_EQ(pos, at);
      EXPECT_GT(len, 0u);
      EXPECT_LE(len, 16800u);
      at += len;
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(p.local.callback.finishes[0].status, fops::FileCallback::kCompleted);
    EXPECT_EQ(p.local.callback.finishes[0].info.toDevice, 0);
    EXPECT_EQ(std::string(p.local.callback.finishes[0].info.path.str()), p.dir.file("down.bin"));
    EXPECT_EQ(p.viewer.callback.finishes[0].status, fops::FileCallback::kCompleted);
    EXPECT_EQ(p.viewer.callback.finishes[0].info.toDevice, 1);
    EXPECT_EQ(p.local.sender->transfersInProgress(), 0u);
  }
}

// Chunks that do not continue exactly where the received data ends cancel
// the upload; the temporary file goes and nothing appears.
TEST(FileSenderReceiver, ChunkAtAWrongPositionCancelsTheUpload) {
  // The entry promises 100 bytes. In "past the size", 90 + 20 gives 110. In "position near 2^64"
  // the sum wraps round to 5, so a check of position plus length against the size would accept it;
  // the position itself has to be compared with what was received.
  struct {
    const char* what;
    std::vector<std::pair<uint64_t, uint32_t>> chunks;
  } kCases[] = {
      {"repeated bytes", {{0, 10}, {0, 10}}},
      {"a gap", {{0, 10}, {20, 10}}},
      {"past the size", {{0, 90}, {90, 20}}},
      {"first past the size", {{0, 101}}},
      {"position near 2^64", {{0xfffffffffffffffbull, 10}}},
      {"position behind", {{0, 50}, {40, 10}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FopsPair p;
    p.init();
    fops::TransferId id(3, 3);
    p.viewer.uploadFile(id, fileEntry("bad.bin", 100), "");
    // Once the helper asks for data it has created the temporary file, so its later absence proves
    // a removal.
    ASSERT_TRUE(p.runUntil([&] { return !p.viewer.senderTap.upTos.empty(); }));
    EXPECT_EQ(listDir(p.dir.path()), std::vector<std::string>{"bad.bin.tmp"});
    // The chunks are built by hand because the viewer's own sender would not produce such
    // positions. The bad chunk is the last in its row, after the good ones have been accepted.
    for (const auto& [pos, len] : c.chunks)
      p.sendRaw(
          Body().s8("DataChunk").u32(3).u32(3).u64(pos).u32(len).raw(std::string(len, 'q')).str());
    ASSERT_TRUE(p.runUntil([&] { return !p.viewer.senderTap.cancels.empty(); }));
    EXPECT_EQ(p.viewer.senderTap.cancels[0].first, "Protocol error: Fops write bad position/size");
    EXPECT_EQ(p.viewer.senderTap.cancels[0].second, "ProtocolError");
    ASSERT_EQ(p.local.callback.finishes.size(), 1u);
    EXPECT_EQ(p.local.callback.finishes[0].status, fops::FileCallback::kFailed);
    EXPECT_TRUE(listDir(p.dir.path()).empty());
    // Later chunks of the id are ignored.
    p.sendRaw(Body().s8("DataChunk").u32(3).u32(3).u64(0).u32(1).raw("q").str());
    // Time is given for a second cancel to arrive; without it the count below would be checked too
    // early to mean anything. A failed transfer must not close the session either.
    p.settle();
    EXPECT_EQ(p.viewer.senderTap.cancels.size(), 1u);
    EXPECT_EQ(p.helperOwner.closes, 0);
  }
}

// A data request must ask for more than was sent and no more than the size.
TEST(FileSenderReceiver, DataRequestAtAWrongPositionCancelsTheDownload) {
  // The file has 100 bytes. After a good request up to 60, one up to 40 asks for less than was
  // already sent; after one up to 100, another up to 100 asks for nothing new. Both are refused,
  // but the bytes of the good request have gone out.
  struct {
    const char* what;
    std::vector<uint64_t> upTos;
    uint64_t sentBefore;  // bytes the good requests moved
  } kCases[] = {
      {"again for what was sent", {100, 100}, 100},
      {"again for part of it", {60, 40}, 60},
      {"above the size", {101}, 0},
      {"for nothing", {0}, 0},
      {"far above", {0xffffffffffffffffull}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FopsPair p;
    fopstest::writeFile(p.dir.file("f.bin"), fopstest::pattern(100));
    p.init();
    // The viewer's receiver is not given this file, so it sends no requests of its own and the
    // helper sees just the raw ones below.
    p.viewer.pathRequest("DownloadFile", fops::TransferId(4, 4), "f.bin");
    ASSERT_TRUE(p.waitFor(2));
    for (uint64_t upTo : c.upTos)
      p.sendRaw(Body().s8("DataReq").u32(4).u32(4).u64(upTo).str());
    ASSERT_TRUE(p.runUntil([&] { return !p.viewer.receiverTap.cancels.empty(); }));
    EXPECT_EQ(p.viewer.receiverTap.cancels[0].first, "Protocol error: Fops request bad position");
    EXPECT_EQ(p.viewer.receiverTap.cancels[0].second, "ProtocolError");
    uint64_t sent = 0;
    for (const auto& ch : p.viewer.receiverTap.chunks)
      sent += ch.second;
    EXPECT_EQ(sent, c.sentBefore);
    ASSERT_EQ(p.local.callback.finishes.size(), 1u);
    EXPECT_EQ(p.local.callback.finishes[0].status, fops::FileCallback::kFailed);
    EXPECT_EQ(p.local.callback.finishes[0].errorText, "Protocol error: Fops request bad position");
    EXPECT_EQ(p.local.sender->transfersInProgress(), 0u);
  }
}

// The viewer was promised 100000 bytes. The helper finds the end of the file after 1000, and this
// must end the transfer as an error instead of leaving the viewer waiting for the rest.
TEST(FileSenderReceiver, FileThatShrinksEndsTheDownloadWithEndOfFile) {
  FopsPair p;
  zeltest::TempDir viewerDir("zel-fops-viewer");
  fopstest::writeFile(p.dir.file("shrinks.bin"), fopstest::pattern(100000));
  p.init();
  fops::TransferId id(5, 5);
  p.viewer.pathRequest("DownloadFile", id, "shrinks.bin");
  ASSERT_TRUE(p.waitFor(2));
  // The cut comes after the result has announced the size and before any data is asked for. Done
  // earlier, the smaller size would be announced and the download would succeed.
  ASSERT_EQ(truncate(p.dir.file("shrinks.bin").c_str(), 1000), 0);
  p.viewer.receiver.addFile(
      id, std::make_unique<TempFileWriter>(p.viewer.got[1].entry, viewerDir.path()));
  ASSERT_TRUE(p.runUntil([&] { return !p.viewer.callback.finishes.empty(); }));
  ASSERT_EQ(p.viewer.receiverTap.cancels.size(), 1u);
  EXPECT_EQ(p.viewer.receiverTap.cancels[0].first, "End of file");
  EXPECT_EQ(p.viewer.receiverTap.cancels[0].second, "EndOfStream");
  EXPECT_EQ(p.viewer.callback.finishes[0].status, fops::FileCallback::kFailed);
  EXPECT_EQ(p.viewer.callback.finishes[0].errorType, "EndOfStream");
  EXPECT_EQ(p.local.callback.finishes.at(0).status, fops::FileCallback::kFailed);
  EXPECT_TRUE(listDir(viewerDir.path()).empty());
}

// Either end may stop a transfer: the other end finishes it as failed with
// the error carried, and no partial file is left by the receiver.
TEST(FileSenderReceiver, EitherEndCancels) {
  const char* kCases[] = {"viewer stops its upload", "helper refuses the upload",
                          "viewer stops its download", "viewer refuses the download"};
  // Held as std::string so that the comparisons below compare text and not pointers.
  for (std::string c : kCases) {
    SCOPED_TRACE(c);
    FopsPair p;
    zeltest::TempDir viewerDir("zel-fops-viewer");
    fopstest::writeFile(p.dir.file("down.bin"), fopstest::pattern(50000));
    p.init();
    fops::TransferId id(6, 6);
    if (c == "viewer stops its upload") {
      p.viewer.uploadFile(id, fileEntry("up.bin", 5000), "");
      ASSERT_TRUE(p.runUntil([&] { return !p.viewer.senderTap.upTos.empty(); }));
      // 1000 of the 5000 bytes are sent first, so the cancel meets a partly written file. It must
      // vanish, while down.bin, which was there before, stays.
      p.viewer.DataChunk(id, 0, 1000, fopstest::pattern(1000).data());
      p.viewer.CancelBySender(id, fops::ErrorPair("user stopped", ""));
      ASSERT_TRUE(p.runUntil([&] { return !p.local.callback.finishes.empty(); }));
      EXPECT_EQ(p.local.callback.finishes[0].errorText, "user stopped");
      EXPECT_EQ(p.local.callback.finishes[0].status, fops::FileCallback::kFailed);
      EXPECT_EQ(p.local.callback.finishes[0].info.toDevice, 1);
      EXPECT_TRUE(listDir(p.dir.path()) == std::vector<std::string>{"down.bin"});
    } else if (c == "helper refuses the upload") {
      // A long file in small pieces keeps the upload running when the helper cancels it.
      p.viewer.sender.addFile(id, "/v/up.bin", 5000000,
                              std::make_unique<WindowInStream>(fopstest::pattern(5000000), 16800));
      p.viewer.uploadFile(id, fileEntry("up.bin", 5000000), "");
      ASSERT_TRUE(p.runUntil([&] { return !p.viewer.senderTap.upTos.empty(); }));
      // The false asks for the cancel to be sent whether or not the id is known; with true, an
      // unknown id sends nothing. The error pair must reach the viewer unchanged.
      p.local.receiver->cancel(id, false, fops::ErrorPair("disk full", "System-28"));
      ASSERT_TRUE(p.runUntil([&] { return !p.viewer.callback.finishes.empty(); }));
      EXPECT_EQ(p.viewer.callback.finishes[0].errorText, "disk full");
      EXPECT_EQ(p.viewer.callback.finishes[0].errorType, "System-28");
      EXPECT_EQ(p.viewer.callback.finishes[0].status, fops::FileCallback::kFailed);
      // Chunks already on their way still arrive after the cancel; they must neither bring the
      // file back nor cause a finished call.
      p.settle();
      EXPECT_TRUE(p.local.callback.finishes.empty());  // refused without a finished call
      EXPECT_TRUE(listDir(p.dir.path()) == std::vector<std::string>{"down.bin"});
    } else {
      p.viewer.pathRequest("DownloadFile", id, "down.bin");
      ASSERT_TRUE(p.waitFor(2));
      if (c == "viewer stops its download") {
        // Asking for 100 of 50000 bytes leaves the download open, so the cancel stops a transfer
        // that has begun.
        p.viewer.DataReq(id, 100);
        ASSERT_TRUE(p.runUntil([&] { return !p.viewer.receiverTap.chunks.empty(); }));
        p.viewer.CancelByReceiver(id, fops::ErrorPair("no room", "System-28"));
      } else {
        // Refused before any data was asked for.
        p.viewer.receiver.cancel(id, false, fops::ErrorPair());
      }
      ASSERT_TRUE(p.runUntil([&] { return !p.local.callback.finishes.empty(); }));
      const auto& f = p.local.callback.finishes[0];
      EXPECT_EQ(f.status, fops::FileCallback::kFailed);
      EXPECT_EQ(f.info.toDevice, 0);
      EXPECT_EQ(f.errorText, c == "viewer stops its download" ? "no room" : "");
      EXPECT_EQ(p.local.sender->transfersInProgress(), 0u);
    }
    EXPECT_EQ(p.helperOwner.closes, 0);
  }
}

TEST(FileSenderReceiver, MessagesForUnknownIdsAreLoggedAndIgnored) {
  FopsPair p;
  LogCapture sender("FileSender");
  LogCapture receiver("FileReceiver");
  p.init();
  p.viewer.Complete(fops::TransferId(9, 8));
  p.viewer.CancelByReceiver(fops::TransferId(9, 8), fops::ErrorPair("x", "T"));
  p.viewer.CancelBySender(fops::TransferId(9, 8), fops::ErrorPair("y", ""));
  p.viewer.DataReq(fops::TransferId(9, 8), 10);
  p.viewer.DataChunk(fops::TransferId(9, 8), 0, 3, "abc");
  // Messages are handled in order, so when this result is back the five before it have been dealt
  // with. The session must have survived them to answer.
  p.viewer.bare("GetRoot");
  ASSERT_TRUE(p.runUntil([&] { return p.viewer.count("GetRootResult") == 1; }));
  EXPECT_TRUE(sender.has("Complete id=9.8 (unknown)"));
  EXPECT_TRUE(sender.has("Cancel by receiver id=9.8 (unknown): [T] x"));
  EXPECT_TRUE(receiver.has("Cancel by sender id=9.8 (unknown): y"));
  // ServerInit and GetRootResult: the messages with the unknown id got no result of their own.
  EXPECT_EQ(p.viewer.got.size(), 2u);
  EXPECT_TRUE(p.local.callback.finishes.empty());
  EXPECT_TRUE(p.local.callback.progressCalls.empty());
  // cancel only-if-known of an unknown id sends nothing.
  p.local.receiver->cancel(fops::TransferId(9, 8), true, fops::ErrorPair("z", ""));
  p.settle();
  EXPECT_TRUE(p.viewer.senderTap.cancels.empty());
}

// An id the viewer repeats while its transfer is in progress is refused as
// a failure of that request; the helper goes on.
TEST(FileSenderReceiver, RepeatedTransferIdIsRefusedNotAsserted) {
  {
    SCOPED_TRACE("upload");
    FopsPair p;
    p.init();
    fops::TransferId id(1, 1);
    // Both requests are sent before any is answered, so the second meets the first still in
    // progress. The refusal is a cancel that names nothing but the id, and this is why the first
    // upload has to end too.
    p.viewer.uploadFile(id, fileEntry("a.bin", 100), "");
    p.viewer.uploadFile(id, fileEntry("b.bin", 100), "");
    ASSERT_TRUE(p.runUntil([&] { return !p.viewer.senderTap.cancels.empty(); }));
    EXPECT_EQ(p.viewer.senderTap.cancels[0].first, "Transfer id=1.1 is already in progress");
    // Both are gone: the id no longer tells them apart.
    EXPECT_EQ(p.local.receiver->transfersInProgress(), 0u);
    p.settle();
    EXPECT_TRUE(listDir(p.dir.path()).empty());
    EXPECT_EQ(p.helperOwner.closes, 0);
  }
  {
    SCOPED_TRACE("download");
    FopsPair p;
    zeltest::TempDir viewerDir("zel-fops-viewer");
    fopstest::writeFile(p.dir.file("f.bin"), fopstest::pattern(3000));
    p.init();
    fops::TransferId id(2, 2);
    p.viewer.pathRequest("DownloadFile", id, "f.bin");
    p.viewer.pathRequest("DownloadFile", id, "f.bin");
    // ServerInit and two results. A download is refused in its own result, so unlike the uploads
    // above the first one can be left running.
    ASSERT_TRUE(p.waitFor(3));
    EXPECT_FALSE(p.viewer.got[1].hasError());
    EXPECT_EQ(p.viewer.got[2].errorText, "Transfer id=2.2 is already in progress");
    // The first goes on.
    p.viewer.receiver.addFile(
        id, std::make_unique<TempFileWriter>(p.viewer.got[1].entry, viewerDir.path()));
    ASSERT_TRUE(p.runUntil([&] { return !p.viewer.callback.finishes.empty(); }));
    EXPECT_EQ(p.viewer.callback.finishes[0].status, fops::FileCallback::kCompleted);
    EXPECT_EQ(fopstest::readFile(viewerDir.file("f.bin")), fopstest::pattern(3000));
  }
}

TEST(FileSenderReceiver, FailingCommitCancelsAndLeavesNothing) {
  // An empty file is committed without any chunk arriving, the other one after its data; 20000
  // bytes take two pieces of 16800. The failure must be reported by either way.
  for (uint64_t size : {uint64_t(0), uint64_t(20000)}) {
    SCOPED_TRACE(size);
    FopsPair p;
    p.local.failCommits = true;
    p.init();
    fops::TransferId id(7, 7);
    p.viewer.sender.addFile(id, "/v/c.bin", size,
                            std::make_unique<WindowInStream>(fopstest::pattern(size), 16800));
    p.viewer.uploadFile(id, fileEntry("c.bin", size), "");
    ASSERT_TRUE(p.runUntil([&] { return !p.viewer.callback.finishes.empty(); }));
    EXPECT_EQ(p.viewer.callback.finishes[0].status, fops::FileCallback::kFailed);
    EXPECT_EQ(p.viewer.callback.finishes[0].errorText, "commit failed");
    // Complete may go out only after a commit that worked; otherwise the viewer would take the
    // file for stored.
    EXPECT_EQ(p.viewer.senderTap.completes, 0);
    EXPECT_TRUE(listDir(p.dir.path()).empty());
    EXPECT_EQ(p.local.receiver->transfersInProgress(), 0u);
  }
}

// Destroying the receiver and sender with transfers in progress removes the
// temporary files and closes the files, without messages or callbacks.
TEST(FileSenderReceiver, DestructionDropsTransfersQuietly) {
  zeltest::TempDir dir("zel-fops-drop");
  fopstest::RecordingCallback cb;
  // Counts the messages the receiver sends to its peer, which shows below that the destructor adds
  // none.
  struct NullSender : fops::DataSender {
    void DataReq(const fops::TransferId&, uint64_t) override { reqs++; }
    void CancelByReceiver(const fops::TransferId&, const plat::Exception&) override { cancels++; }
    void Complete(const fops::TransferId&) override { completes++; }
    int reqs = 0, cancels = 0, completes = 0;
  } peer;
  {
    fops::FileReceiver receiver(&peer, &cb);
    receiver.addFile(fops::TransferId(1, 1),
                     std::make_unique<TempFileWriter>(fileEntry("x.bin", 10), dir.path()));
    // 4 of 10 bytes leave the transfer unfinished when the block ends and the receiver is
    // destroyed.
    receiver.DataChunk(fops::TransferId(1, 1), 0, 4, "abcd");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"x.bin.tmp"});
  }
  EXPECT_TRUE(listDir(dir.path()).empty());
  // The one request was made by addFile; all 10 bytes fit into it, so the chunk called for no
  // other.
  EXPECT_EQ(peer.reqs, 1);
  EXPECT_EQ(peer.cancels + peer.completes, 0);
  EXPECT_TRUE(cb.finishes.empty());
  EXPECT_EQ(cb.progressCalls.size(), 1u);
}

}  // namespace
