// A helper engine and a viewer engine over a real socket pair: session
// negotiation, every request with its result, path refusals, the failures
// that end a session, the output discipline and readers fed at every split.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FeedStream.h"
#include "FopsTestPeer.h"
#include "ScopedParam.h"
#include "fops/ErrorPair.h"
#include "fops/SFopsProto.h"
#include "plat/utf8.h"
#include "rdr/MemOutStream.h"

using fopstest::Body;
using fopstest::FopsPair;
using fopstest::LogCapture;

namespace {

// The session takes the lower of the client's version and 4, so 5 and 255 both give 4. Below 3
// there is nothing in common: the helper closes the channel with an error, and the local side
// never hears of a session.
TEST(FopsProto, VersionNegotiation) {
  struct {
    int client;
    int session;  // 0: refused
  } kCases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 3}, {4, 4}, {5, 4}, {200, 4}, {255, 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.client);
    FopsPair p;
    p.viewer.clientInit(c.client);
    if (c.session == 0) {
      p.runUntil([&] { return p.helperOwner.closes > 0; });
      ASSERT_EQ(p.helperOwner.errors.size(), 1u);
      EXPECT_EQ(p.helperOwner.errors[0],
                "Protocol error: Invalid fops client version: " + std::to_string(c.client));
      EXPECT_EQ(p.helperOwner.errorTypes[0], "ProtocolError");
      EXPECT_TRUE(p.local.sessionActive.empty());
      EXPECT_EQ(p.helper.sessionVersion(), 0);
      continue;
    }
    ASSERT_TRUE(p.waitFor(1));
    const auto& m = p.viewer.got[0];
    EXPECT_EQ(m.type, "ServerInit");
    EXPECT_EQ(m.version, c.session);
    EXPECT_EQ(m.separator, 0x2f);
    EXPECT_EQ(m.rootIsFsRoot, 0);
    EXPECT_EQ(m.host, "testhost");
    // The home folder is given relative to the root, without a leading slash, in the form that
    // requests must use; a path starting with a slash is refused.
    EXPECT_EQ(m.home, "home/u");
    EXPECT_EQ(m.desktop, "home/u/Desktop");
    EXPECT_EQ(p.local.sessionActive, std::vector<bool>{true});
    EXPECT_EQ(p.helper.sessionVersion(), c.session);
  }
}

// The second negotiation replaces the first instead of being held to it: version 3 does not cap
// the later one, and 9 gives 4.
TEST(FopsProto, ASecondClientInitNegotiatesAgain) {
  FopsPair p;
  p.init(3);
  p.init(9);
  ASSERT_EQ(p.viewer.count("ServerInit"), 2);
  EXPECT_EQ(p.viewer.got[1].version, 4);
  EXPECT_EQ(p.helper.sessionVersion(), 4);
}

// Before ClientInit, and after ClientClose, only ClientInit is taken.
TEST(FopsProto, UninitialisedSessionTakesOnlyClientInit) {
  const char* kTypes[] = {"GetRoot", "ClientClose", "DataReq", "Complete", "Foo", ""};
  for (bool afterClose : {false, true}) {
    for (const char* type : kTypes) {
      SCOPED_TRACE(std::string(type) + (afterClose ? " after ClientClose" : ""));
      FopsPair p;
      if (afterClose) {
        p.init();
        p.viewer.bare("ClientClose");
        // The close has no reply to wait for, so the test watches the local side, which is told
        // true at the start and false at the end.
        p.runUntil([&] { return p.local.sessionActive.size() == 2; });
        EXPECT_EQ(p.local.sessionActive, (std::vector<bool>{true, false}));
        EXPECT_EQ(p.helper.sessionVersion(), 0);
      }
      // The bytes behind the type form a complete DataReq, so the failure can come only from the
      // state of the session and not from a message cut short. The local side must not have been
      // called either.
      p.sendRaw(Body().s8(type).u32(1).u32(2).u64(3).str());
      p.runUntil([&] { return p.helperOwner.closes > 0; });
      ASSERT_EQ(p.helperOwner.errors.size(), 1u);
      EXPECT_EQ(p.helperOwner.errors[0], "Protocol error: The fops server is not initialised");
      EXPECT_TRUE(p.local.calls.empty());
    }
  }
}

// ClientClose ends the session but not the channel: the same engine takes a new ClientInit, and
// may settle on another version than before.
TEST(FopsProto, ClientCloseThenClientInitStartsAgain) {
  FopsPair p;
  LogCapture log("SFopsProto");
  p.init();
  p.viewer.bare("ClientClose");
  p.init(3);
  EXPECT_EQ(p.viewer.count("ServerInit"), 2);
  EXPECT_EQ(p.local.sessionActive, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(log.has("File transfer session has ended"));
  EXPECT_TRUE(log.has("Session started, fops version 3 client version 3"));
}

TEST(FopsProto, UnknownTypeIsIgnoredAndTheNextMessageHandled) {
  FopsPair p;
  LogCapture log("SFopsProto");
  p.init();
  // The number behind the unknown type has to be dropped along with it. Were it left in place, it
  // would be read as the start of the next message.
  p.sendRaw(Body().s8("Foo").u32(77).str());
  p.viewer.bare("GetRoot");
  ASSERT_TRUE(p.waitFor(2));
  EXPECT_EQ(p.viewer.got[1].type, "GetRootResult");
  EXPECT_STREQ(p.viewer.got[1].entry.name.str(), "testhost");
  EXPECT_TRUE(log.has("Ignoring message type: Foo"));
  EXPECT_EQ(p.helperOwner.closes, 0);
}

// Bytes after the message in the same channel message are dropped with it.
TEST(FopsProto, BytesBehindAMessageAreDropped) {
  // One raw message holds a second GetRoot and loose text behind the first. Two results are right,
  // one for it and one for the message sent after; a third would mean that the inner GetRoot was
  // taken as well.
  FopsPair p;
  p.init();
  p.sendRaw(Body().s8("GetRoot").s8("GetRoot").raw("trailing").str());
  p.viewer.bare("GetRoot");
  ASSERT_TRUE(p.waitFor(3));
  // The three awaited messages could be followed by one too many; settling gives it the time to
  // show up before the count.
  p.settle();
  EXPECT_EQ(p.viewer.count("GetRootResult"), 2);
  EXPECT_EQ(p.local.calls, (std::vector<std::string>{"getRoot()", "getRoot()"}));
}

// Each request reaches the local side with its fields, and the result comes
// back in the order of the requests, with the fields of the session version.
TEST(FopsProto, RequestsAndResultsAtEachVersion) {
  // Version 3 carries extra texts, and in some results a path, an entry or a total size, that
  // version 4 leaves out. Reading a body with the fields of the wrong version would shift whatever
  // follows.
  for (int v : {3, 4}) {
    SCOPED_TRACE(v);
    FopsPair p;
    mkdir(p.dir.file("d").c_str(), 0755);
    fopstest::writeFile(p.dir.file("d/f.txt"), "hello");
    p.init(v);
    fops::TransferId id(7, 9);
    fops::DirEntry folder;
    folder.name.assign("New");
    folder.flags = fops::DirEntry::kDirectory;
    // The two flags appear as digits in the recorded call: true, false becomes "10". The two scans
    // use opposite flags, so a swap of the fields would show.
    p.viewer.dirScan("", true, false);
    p.viewer.dirScan("d//", false, true);
    p.viewer.createFolder("d", "sub");
    p.viewer.deleteItem("d/f.txt");
    p.viewer.renameItem("d/f.txt", "d/g.txt");
    p.viewer.uploadFolder(id, folder, "d", "ex-folder");
    p.viewer.pathRequest("DownloadFolder", id, "d", "ex-dl");
    p.viewer.pathRequest("ReqEntries", id, "d", "ex-req");
    p.viewer.pathRequest("DownloadFile", fops::TransferId(1, 2), "d", "ex-file");
    // ServerInit and nine results.
    ASSERT_TRUE(p.waitFor(10));
    // The text expected for an extra field: as sent at version 3, empty at version 4, where it
    // does not travel.
    auto extra = [&](const char* e) { return std::string(v == 3 ? e : ""); };
    EXPECT_EQ(
        p.local.calls,
        (std::vector<std::string>{
            "dirScan(,10)", "dirScan(d//,01)", "createFolder(d,sub)", "deleteFileOrFolder(d/f.txt)",
            "renameFileOrFolder(d/f.txt,d/g.txt)", "uploadFolder(d," + extra("ex-folder") + ")",
            "downloadFolder(d," + extra("ex-dl") + ")", "reqEntries(d," + extra("ex-req") + ")",
            "downloadFile(d," + extra("ex-file") + ")"}));
    const auto& g = p.viewer.got;
    std::vector<std::string> types;
    for (const auto& m : g)
      types.push_back(m.type);
    // Results carry no number of their request, and those for scans or renames not even an id, so
    // their order is what matches them up.
    EXPECT_EQ(types,
              (std::vector<std::string>{
                  "ServerInit", "DirScanResult", "DirScanResult", "CreateFolderResult",
                  "DeleteFileOrFolderResult", "RenameFileOrFolderResult", "UploadFolderResult",
                  "DownloadFolderResult", "ReqEntriesResult", "DownloadFileResult"}));
    ASSERT_EQ(g[1].entries.size(), 1u);
    EXPECT_STREQ(g[1].entries[0].name.str(), "scanned");
    EXPECT_FALSE(g[1].hasError());
    EXPECT_FALSE(g[3].hasError());
    // A refusal by the local side travels as a text and a type in the normal result, and the
    // requests after it are still served.
    EXPECT_EQ(g[5].errorText, "rename refused");
    EXPECT_EQ(g[5].errorType, "System-13");
    // UploadFolderResult: id, (version 3: extra, entry), result path.
    EXPECT_EQ(g[6].id, id);
    // The path in the result is the parent asked for joined with the name in the entry, "d" and
    // "New".
    EXPECT_EQ(g[6].resultPath, "d/New");
    EXPECT_EQ(g[6].extra, extra("ex-folder"));
    if (v == 3) {
      EXPECT_EQ(g[6].entry, folder);
    }
    // DownloadFolderResult: id, (version 3: total), entry, (version 3: extra).
    EXPECT_EQ(g[7].id, id);
    EXPECT_EQ(g[7].entry.size, 12345u);
    EXPECT_EQ(g[7].totalSize, v == 3 ? 12345u : 0u);
    EXPECT_EQ(g[7].extra, extra("ex-dl"));
    // ReqEntriesResult: the list first, then the id, (version 3: path, extra).
    ASSERT_EQ(g[8].entries.size(), 1u);
    EXPECT_STREQ(g[8].entries[0].name.str(), "listed");
    EXPECT_EQ(g[8].id, id);
    EXPECT_EQ(g[8].path, v == 3 ? "d" : "");
    EXPECT_EQ(g[8].extra, extra("ex-req"));
    // DownloadFileResult of a directory: its entry and the error.
    EXPECT_EQ(g[9].id, fops::TransferId(1, 2));
    EXPECT_EQ(g[9].path, v == 3 ? "d" : "");
    EXPECT_EQ(g[9].extra, extra("ex-file"));
    EXPECT_STREQ(g[9].entry.name.str(), "d");
    EXPECT_EQ(g[9].errorText, "Path is a directory");
    EXPECT_EQ(g[9].errorType, "");
    EXPECT_EQ(p.helperOwner.closes, 0);
  }
}

// A refused path is answered by the request's own result with the BadPath
// pair; nothing reaches the local side and the session goes on.
TEST(FopsProto, RefusedPathsAreAnsweredWithTheirResult) {
  // Some request names here are not message types but say which argument receives the path:
  // "RenameTo" puts it in the second place, "CreateFolderName" in the name. The empty string is
  // refused where an item is meant, but no row has it as a parent, since there it stands for the
  // root.
  struct {
    const char* request;
    const char* path;
    const char* result;
    const char* error;
  } kCases[] = {
      {"DirScan", "/etc", "DirScanResult", "Invalid path: starts with /"},
      {"DirScan", "a/../b", "DirScanResult", "Invalid path: . or .."},
      {"DirScan", "a/./b", "DirScanResult", "Invalid path: . or .."},
      {"DownloadFile", "", "DownloadFileResult", "Invalid path: empty"},
      {"DownloadFile", "a//b", "DownloadFileResult", "Invalid path: empty"},
      {"DownloadFile", "a/", "DownloadFileResult", "Invalid path: empty"},
      {"DownloadFile", "/a", "DownloadFileResult", "Invalid path: starts with /"},
      {"DownloadFolder", "a//b", "DownloadFolderResult", "Invalid path: empty"},
      {"ReqEntries", "..", "ReqEntriesResult", "Invalid path: . or .."},
      {"DeleteFileOrFolder", "", "DeleteFileOrFolderResult", "Invalid path: empty"},
      {"DeleteFileOrFolder", "a/..", "DeleteFileOrFolderResult", "Invalid path: . or .."},
      {"RenameFrom", "a//b", "RenameFileOrFolderResult", "Invalid path: empty"},
      {"RenameTo", "/b", "RenameFileOrFolderResult", "Invalid path: starts with /"},
      {"CreateFolderParent", "/p", "CreateFolderResult", "Invalid path: starts with /"},
      {"CreateFolderName", "", "CreateFolderResult", "Invalid path: empty"},
      {"CreateFolderName", "..", "CreateFolderResult", "Invalid path: . or .."},
      {"CreateFolderName", "a/b", "CreateFolderResult", "Invalid path: element contains /"},
      {"UploadFolder", "/up", "UploadFolderResult", "Invalid path: starts with /"},
      {"UploadFile", "x/../y", "CancelByReceiver", "Invalid path: . or .."},
      // The entry's own name: one path element, else refused like a path.
      {"UploadFileName", "../escape.txt", "CancelByReceiver", "Invalid path: element contains /"},
      {"UploadFileName", "a/b", "CancelByReceiver", "Invalid path: element contains /"},
      {"UploadFileName", ".", "CancelByReceiver", "Invalid path: . or .."},
      {"UploadFileName", "..", "CancelByReceiver", "Invalid path: . or .."},
      {"UploadFileName", "", "CancelByReceiver", "Invalid path: empty"},
      {"UploadFolderName", "../up", "UploadFolderResult", "Invalid path: element contains /"},
      {"UploadFolderName", ".", "UploadFolderResult", "Invalid path: . or .."},
      {"UploadFolderName", "", "UploadFolderResult", "Invalid path: empty"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.request) + " " + c.path);
    FopsPair p;
    p.init();
    fops::TransferId id(5, 6);
    std::string req = c.request;
    fops::DirEntry file;
    file.name.assign("f.bin");
    file.size = 10;
    if (req == "DirScan") p.viewer.dirScan(c.path);
    if (req == "DownloadFile" || req == "DownloadFolder" || req == "ReqEntries")
      p.viewer.pathRequest(c.request, id, c.path);
    if (req == "DeleteFileOrFolder") p.viewer.deleteItem(c.path);
    if (req == "RenameFrom") p.viewer.renameItem(c.path, "ok");
    if (req == "RenameTo") p.viewer.renameItem("ok", c.path);
    if (req == "CreateFolderParent") p.viewer.createFolder(c.path, "n");
    if (req == "CreateFolderName") p.viewer.createFolder("", c.path);
    if (req == "UploadFolder") p.viewer.uploadFolder(id, file, c.path);
    if (req == "UploadFile") p.viewer.uploadFile(id, file, c.path);
    // Same entry, but named by the case; the parent is left empty and valid, so a refusal can come
    // only from the name.
    fops::DirEntry named = file;
    named.name.assign(c.path);
    if (req == "UploadFileName") p.viewer.uploadFile(id, named, "");
    if (req == "UploadFolderName") p.viewer.uploadFolder(id, named, "");
    // An UploadFile has no result message. Its refusal reaches the viewer's sender as a cancel,
    // which is not among the messages in got.
    if (req == "UploadFile" || req == "UploadFileName") {
      p.runUntil([&] { return !p.viewer.senderTap.cancels.empty(); });
      EXPECT_EQ(p.viewer.senderTap.cancels[0].first, c.error);
      EXPECT_EQ(p.viewer.senderTap.cancels[0].second, "BadPath");
    } else {
      ASSERT_TRUE(p.waitFor(2));
      const auto& m = p.viewer.got[1];
      EXPECT_EQ(m.type, c.result);
      EXPECT_EQ(m.errorText, c.error);
      EXPECT_EQ(m.errorType, "BadPath");
      EXPECT_TRUE(m.entries.empty());
      // The refused path is given back as it was sent, so the viewer can tell what the answer is
      // about.
      if (req == "UploadFolder") {
        EXPECT_EQ(m.resultPath, c.path);
      }
      if (req == "UploadFolderName") {
        EXPECT_EQ(m.resultPath, "");
      }
      // The entry still has its place in the result; it is sent with default values, because
      // nothing was looked up.
      if (req == "DownloadFile" || req == "DownloadFolder") {
        EXPECT_EQ(m.entry, fops::DirEntry());
      }
    }
    // The check comes before GetRoot is sent, since GetRoot is recorded as a call too.
    EXPECT_TRUE(p.local.calls.empty());
    // The session goes on.
    p.viewer.bare("GetRoot");
    p.runUntil([&] { return p.viewer.count("GetRootResult") == 1; });
    EXPECT_EQ(p.helperOwner.closes, 0);
  }
}

// A scan is more lenient than a download, for which "a//b" is refused as having an empty element.
// The path is handed on as it came, both slashes kept, so the local side has to cope with them.
TEST(FopsProto, DirScanOfADoubledSlashIsAccepted) {
  FopsPair p;
  mkdir(p.dir.file("a").c_str(), 0755);
  mkdir(p.dir.file("a/b").c_str(), 0755);
  p.init();
  p.viewer.dirScan("a//b");
  ASSERT_TRUE(p.waitFor(2));
  EXPECT_FALSE(p.viewer.got[1].hasError());
  EXPECT_EQ(p.local.calls, std::vector<std::string>{"dirScan(a//b,11)"});
}

// Failures of the message itself end the session: the channel reports the
// error and closes.
TEST(FopsProto, MalformedMessagesEndTheSession) {
  // The limits are crossed by one: 1025 bytes of name, 10241 of path. The chunk of 4194304 comes
  // without its data, so the length must be refused before any data is read; otherwise the error
  // would be the end of the message. 0x80000000 is negative as a signed length and needs its own
  // check. The last row announces 5 bytes and brings 2.
  struct {
    const char* what;
    std::string body;
    const char* error;
  } kCases[] = {
      {"name above the limit",
       Body().s8("UploadFile").u32(1).u32(1).s32(std::string(1025, 'n')).str(),
       "String exceeds maximum length"},
      {"path above the limit", Body().s8("DirScan").s32(std::string(10241, 'a')).u8(1).u8(1).str(),
       "String exceeds maximum length"},
      {"chunk at the limit", Body().s8("DataChunk").u32(1).u32(1).u64(0).u32(4194304).str(),
       "Protocol error: Fops chunk too large"},
      {"chunk negative", Body().s8("DataChunk").u32(1).u32(1).u64(0).u32(0x80000000u).str(),
       "Protocol error: Fops chunk too large"},
      {"truncated request", Body().s8("DirScan").u32(5).raw("ab").str(), "End of message"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FopsPair p;
    p.init();
    p.sendRaw(c.body);
    p.runUntil([&] { return p.helperOwner.closes > 0; });
    ASSERT_EQ(p.helperOwner.errors.size(), 1u);
    EXPECT_EQ(p.helperOwner.errors[0], c.error);
    EXPECT_TRUE(p.local.calls.empty());
  }
}

// The other side of the limits tested above: 10240 bytes of path and 4194303 of chunk are the
// longest that pass. The path begins with a slash on purpose, so that the error it gets shows it
// was read in full and then judged as a path.
TEST(FopsProto, PathAtTheLimitAndChunkBelowItAreRead) {
  FopsPair p;
  p.init();
  // 10240 bytes of path: read, then refused as a path (it does not exist
  // below the root, so the stand-in local side is not asked).
  p.sendRaw(Body().s8("DirScan").s32("/" + std::string(10239, 'a')).u8(1).u8(1).str());
  // 4194303 bytes of chunk for an unknown id: read and dropped.
  p.sendRaw(Body()
                .s8("DataChunk")
                .u32(8)
                .u32(8)
                .u64(0)
                .u32(4194303)
                .raw(std::string(4194303, 'z'))
                .str());
  // Answered only if the large chunk was consumed to its end and the session is still up.
  p.viewer.bare("GetRoot");
  p.runUntil([&] { return p.viewer.count("GetRootResult") == 1; });
  EXPECT_EQ(p.viewer.got[1].errorText, "Invalid path: starts with /");
  EXPECT_EQ(p.helperOwner.closes, 0);
}

// The parameter is the first length refused, not the last one allowed: at 100, a chunk of 99 bytes
// is read. Both rows send their data in full, so the refusal is due to the length and not to
// missing bytes.
TEST(FopsProto, ChunkLimitFollowsItsParameter) {
  zeltest::ScopedParam max("_FopsMaxChunkSize", "100");
  struct {
    uint32_t length;
    bool refused;
  } kCases[] = {{99, false}, {100, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    FopsPair p;
    p.init();
    p.sendRaw(Body()
                  .s8("DataChunk")
                  .u32(8)
                  .u32(8)
                  .u64(0)
                  .u32(c.length)
                  .raw(std::string(c.length, 'z'))
                  .str());
    p.viewer.bare("GetRoot");
    if (c.refused) {
      p.runUntil([&] { return p.helperOwner.closes > 0; });
      EXPECT_EQ(p.helperOwner.errors.at(0), "Protocol error: Fops chunk too large");
    } else {
      p.runUntil([&] { return p.viewer.count("GetRootResult") == 1; });
      EXPECT_EQ(p.helperOwner.closes, 0);
    }
  }
}

// A root that cannot be examined ends the session.
TEST(FopsProto, GetRootFailureEndsTheSession) {
  // The failure is not answered with a result, unlike a refused path or a failed rename; the error
  // goes to the owner of the channel, which closes it. Error 2 is ENOENT, the missing directory.
  FopsPair p;
  p.local.root = p.dir.file("missing");
  p.init();
  p.viewer.bare("GetRoot");
  p.runUntil([&] { return p.helperOwner.closes > 0; });
  ASSERT_EQ(p.helperOwner.errors.size(), 1u);
  EXPECT_EQ(p.helperOwner.errorTypes[0], "System-2");
}

// Error texts travel as they are, cut to 255 bytes on a character boundary.
TEST(FopsProto, ErrorTextsAreCutOnACharacterBoundary) {
  // The last row is one x and 150 characters of two bytes each, 301 bytes in all. 255 bytes hold
  // the x and 127 whole characters, 1 + 254. Its type of 100 letters has a lower limit of its own,
  // 63.
  struct {
    std::string text;
    std::string type;
  } kCases[] = {
      {"short", ""},
      {"", "System-2"},
      {std::string(300, 'x'), "T"},
      {std::string(1, 'x') +
           [] {
             std::string s;
             for (int i = 0; i < 150; i++)
               s += "\xc3\xa9";
             return s;
           }(),
       std::string(100, 't')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.size());
    FopsPair p;
    p.init();
    fops::ErrorPair e(c.text.c_str(), c.type.c_str());
    // The result is sent straight from the engine, without a request, because just the writing and
    // reading of the pair matter here.
    p.helper.DeleteFileOrFolderResult("x", e);
    ASSERT_TRUE(p.waitFor(2));
    const auto& m = p.viewer.got[1];
    EXPECT_LE(m.errorText.size(), 255u);
    EXPECT_LE(m.errorType.size(), 63u);
    EXPECT_EQ(m.errorText, c.text.substr(0, m.errorText.size()));
    EXPECT_EQ(m.errorType, c.type.substr(0, m.errorType.size()));
    EXPECT_TRUE(plat::isValidUtf8(m.errorText.c_str()));
    // Stepping back from 255 to a character boundary costs at most one byte with characters of two
    // bytes, so anything shorter than 254 was cut too far. Texts below that must arrive whole.
    EXPECT_GE(m.errorText.size(), std::min<size_t>(c.text.size(), 254));
  }
}

// Without a usable home directory the session still starts: ServerInit
// carries empty home and desktop texts and later messages still go out.
TEST(FopsProto, MissingHomeStillGivesAServerInit) {
  FopsPair p;
  p.local.failHome = true;
  // The failure must not strike in the middle of the message: one that is begun and not finished
  // turns the output to discarding, and then nothing after it would reach the viewer.
  p.init();
  ASSERT_EQ(p.viewer.count("ServerInit"), 1);
  EXPECT_EQ(p.viewer.got[0].home, "");
  EXPECT_EQ(p.viewer.got[0].desktop, "");
  EXPECT_EQ(p.viewer.got[0].host, "testhost");
  p.viewer.bare("GetRoot");
  p.runUntil([&] { return p.viewer.count("GetRootResult") == 1; });
  EXPECT_FALSE(p.helper.isDiscarding());
}

// The output discipline, with a writer whose channel fails while the body of
// a message is written.
class FailingWriter : public fops::FopsProto::Writer {
 public:
  rdr::OutStream& startMsg(const char* type) override {
    starts.push_back(type);
    // Clears what an unfinished message left behind, so that its bytes do not end up in front of
    // the next one.
    out.reset();
    out.setMaxSize(limit);
    out.writeString8(type);
    return out;
  }
  // A message counts as sent only here. One that throws on the way appears in starts but not in
  // sent, and this difference is what the discarding test looks at.
  void endMsg() override {
    ends++;
    sent.emplace_back(out.data(), size_t(out.length()));
  }
  rdr::MemOutStream out;
  int limit = 0;  // bytes a message may have; 0: any
  std::vector<std::string> starts;
  std::vector<std::string> sent;
  int ends = 0;
};

TEST(FopsProto, UnfinishedMessageTurnsTheOutputToDiscarding) {
  FailingWriter w;
  fopstest::TestLocal local("/");
  fops::SFopsProto engine(&w, &local);
  // The engine and the local side refer to each other: the engine is built with the local side,
  // which gets the engine afterwards so that it can send its results.
  local.attach(&engine);
  LogCapture log("FopsProto");
  engine.Complete(fops::TransferId(1, 1));
  EXPECT_EQ(w.sent.size(), 1u);
  EXPECT_FALSE(engine.isDiscarding());
  // Too little for the head of a DataChunk: the type name takes 9 bytes and the id 8, so writing
  // fails before any data.
  w.limit = 16;
  EXPECT_THROW(engine.DataChunk(fops::TransferId(1, 1), 0, 100, std::string(100, 'a').data()),
               plat::Exception);
  // The writer would work again from here on. That Complete is still not started shows that the
  // engine itself remembers the broken message; the other end could no longer make sense of bytes
  // following half a message.
  w.limit = 0;
  engine.Complete(fops::TransferId(2, 2));
  engine.Complete(fops::TransferId(3, 3));
  EXPECT_TRUE(engine.isDiscarding());
  // The writer saw the failed message start and nothing after it.
  EXPECT_EQ(w.starts, (std::vector<std::string>{"Complete", "DataChunk"}));
  EXPECT_EQ(w.ends, 1);
  EXPECT_TRUE(log.has("Discarding outgoing message Complete"));
}

// The helper's reader, fed each message of a session in two pieces at every
// split point, answers exactly as when the message arrives whole.
TEST(FopsProto, ReaderResumesAtEverySplit) {
  fops::DirEntry upload;
  upload.name.assign("up.txt");
  upload.size = 3;
  // The bodies have the fields of version 3, set by the first message. The order matters: the
  // chunk fills the 3 bytes of the upload before it, DataReq asks for all 3 bytes of f.txt, and
  // Complete closes that download. Refused, unknown and cancelling messages are mixed in so that
  // these paths are split too.
  const std::vector<std::string> kSession = {
      Body().s8("ClientInit").u8(3).str(),
      Body().s8("GetRoot").str(),
      Body().s8("DirScan").s32("").u8(1).u8(0).str(),
      Body().s8("DirScan").s32("/abs").u8(1).u8(1).str(),
      Body().s8("CreateFolder").s32("").s32("new").str(),
      Body().s8("RenameFileOrFolder").s32("a").s32("b").str(),
      Body().s8("UploadFile").u32(1).u32(2).entry(upload).s32("extra").s32("").str(),
      Body().s8("DataChunk").u32(1).u32(2).u64(0).u32(3).raw("abc").str(),
      Body().s8("DownloadFile").u32(3).u32(4).s32("f.txt").s32("x").str(),
      Body().s8("DataReq").u32(3).u32(4).u64(3).str(),
      Body().s8("Complete").u32(3).u32(4).str(),
      Body().s8("CancelBySender").u32(9).u32(9).s8("gone").s8("").str(),
      Body().s8("CancelByReceiver").u32(9).u32(9).s8("").s8("").str(),
      Body().s8("ReqEntries").u32(3).u32(4).s32("f.txt").s32("x").str(),
      Body().s8("Foo").str(),
      Body().s8("ClientClose").str(),
  };
  // What the helper writes for the whole session, messages fed whole.
  auto run = [&](size_t splitMsg, size_t k) {
    // A fresh folder for each run, because the session creates files in it; leftovers could change
    // the answers of the next run.
    zeltest::TempDir dir("zel-fops-split");
    fopstest::writeFile(dir.file("f.txt"), "xyz");
    FailingWriter w;
    fopstest::TestLocal local(dir.path());
    // Without fixed times the entries would differ from run to run and the outputs could not be
    // compared byte by byte.
    local.stableTimes = true;
    fops::SFopsProto engine(&w, &local);
    local.attach(&engine);
    for (size_t i = 0; i < kSession.size(); i++) {
      fopstest::FeedStream in;
      const std::string& body = kSession[i];
      if (i == splitMsg && k < body.size()) {
        in.feed(body.substr(0, k));
        // False means that the message is incomplete and readMsg must be called again with the
        // same stream. Anything done before returning false would be done twice, and the extra
        // output would show in the comparison.
        EXPECT_FALSE(engine.readMsg(in)) << "message " << i << " split at " << k;
        in.feed(body.substr(k));
      } else {
        in.feed(body);
      }
      in.feedEnd();
      EXPECT_TRUE(engine.readMsg(in)) << "message " << i;
    }
    std::string all;
    // The mark keeps the messages apart, so that bytes moving from one to the next change the
    // result.
    for (const auto& s : w.sent)
      all += s + "|";
    return all;
  };
  // No message has the index SIZE_MAX, so this run splits nothing and gives the output to compare
  // with.
  std::string whole = run(SIZE_MAX, 0);
  // Two runs that wrote nothing would also be equal; these two checks make sure that the session
  // really got as far as sending file data.
  EXPECT_NE(whole.find("ServerInit"), std::string::npos);
  EXPECT_NE(whole.find("DataChunk"), std::string::npos);
  for (size_t i = 0; i < kSession.size(); i++) {
    // From 1, so that the first piece holds at least a byte, up to one short of the whole. The
    // assertion stops at the first difference rather than repeating it for the many splits that
    // follow.
    for (size_t k = 1; k < kSession[i].size(); k++) {
      SCOPED_TRACE("message " + std::to_string(i) + " split at " + std::to_string(k));
      ASSERT_EQ(run(i, k), whole);
    }
  }
}

// A chunk arriving a byte at a time is delivered once, whole.
TEST(FopsProto, ChunkDataIsCollectedAcrossPieces) {
  FailingWriter w;
  fopstest::TestViewer viewer(&w);
  std::string data = fopstest::pattern(5000);
  std::string body = Body().s8("DataChunk").u32(1).u32(2).u64(0).u32(5000).raw(data).str();
  // From single bytes to the whole body at once; with 4096 the body of some 5000 bytes comes in
  // two pieces, the cut lying inside the data.
  for (size_t piece : {size_t(1), size_t(7), size_t(4096), body.size()}) {
    SCOPED_TRACE(piece);
    // The viewer is shared by all the sizes, so the chunks recorded in the last round have to go.
    viewer.receiverTap.chunks.clear();
    fopstest::FeedStream in;
    bool done = false;
    for (size_t at = 0; at < body.size(); at += piece) {
      in.feed(body.substr(at, piece));
      if (at + piece >= body.size()) in.feedEnd();
      done = viewer.readMsg(in);
      // Until the last piece the reader must report the message as incomplete, and it may not hand
      // on the part it already has.
      EXPECT_EQ(done, at + piece >= body.size());
    }
    EXPECT_TRUE(done);
    ASSERT_EQ(viewer.receiverTap.chunks.size(), 1u);
    EXPECT_EQ(viewer.receiverTap.chunks[0], (std::pair<uint64_t, uint32_t>(0, 5000)));
  }
}

}  // namespace

namespace {

// One "fops" channel message as the peer's channel writes it.
std::string wireFops(const std::string& body) {
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  // The name in front tells the channel which reader gets the message; it has to match the one
  // given to addReader below.
  v4.writeString8("fops");
  v4.writeBytes(body.data(), int(body.size()));
  v4.endMsg(true);
  return std::string(mem.data(), size_t(mem.length()));
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write to a socket may take fewer bytes than offered, so the rest is offered again. On an
    // error the assertion leaves this function only, and the calling test runs on.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += size_t(n);
  }
}

// The peer's bytes reach the helper's channel in two writes split at every
// point (a sample of them inside the data): the chunk is stored once, whole.
TEST(FopsProto, ChannelMessageSplitAcrossSocketWrites) {
  const std::string data = fopstest::pattern(5000, 9);
  fops::DirEntry entry;
  entry.name.assign("split.bin");
  entry.size = data.size();
  // Version 4, so the UploadFile body has no extra text between the entry and the path.
  const std::string setup =
      wireFops(Body().s8("ClientInit").u8(4).str()) +
      wireFops(Body().s8("UploadFile").u32(1).u32(1).entry(entry).s32("").str());
  const std::string chunk =
      wireFops(Body().s8("DataChunk").u32(1).u32(1).u64(0).u32(5000).raw(data).str());
  // The 64 bytes at either end are split at each point, as they hold the headers and the end of
  // the message. Between them k moves by 61, for instance 64, 125, 186, which keeps the number of
  // sessions small.
  for (size_t k = 1; k < chunk.size(); k += (k < 64 || k + 64 > chunk.size()) ? 1 : 61) {
    SCOPED_TRACE(k);
    io::FdSelectManager mgr(true);
    zeltest::TempDir dir("zel-fops-wire");
    fopstest::ChannelOwner owner;
    io::MsgIpc ipc(&owner, "filetransfer");
    fopstest::ChannelWriter writer(&ipc);
    fopstest::TestLocal local(dir.path());
    fops::SFopsProto engine(&writer, &local);
    local.attach(&engine);
    fopstest::EngineReader reader(&engine);
    reader.setIpc(&ipc);
    ipc.addReader("fops", &reader);
    int fds[2];
    os::makeSocketPair(fds);
    // The helper's channel takes one end of the pair; the test plays the peer by writing plain
    // bytes to the other.
    ipc.ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    writeAll(fds[1], setup + chunk.substr(0, k));
    // Rounds that do not wait let the helper take in the setup and the first part of the chunk
    // before the rest is written. Without them both writes could be read as one and the split
    // would never be seen.
    for (int i = 0; i < 4; i++)
      mgr.processEvents(0);
    // A part of the chunk must not complete the upload, however few bytes are still to come.
    EXPECT_TRUE(local.callback.finishes.empty());
    writeAll(fds[1], chunk.substr(k));
    auto start = std::chrono::steady_clock::now();
    // The loop also ends when the channel closes or after ten seconds, so that a failure shows in
    // the checks below instead of hanging the test.
    while (local.callback.finishes.empty() && owner.closes == 0 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      mgr.processEvents(10);
    ASSERT_EQ(local.callback.finishes.size(), 1u);
    EXPECT_EQ(local.callback.finishes[0].status, fops::FileCallback::kCompleted);
    EXPECT_EQ(fopstest::readFile(dir.file("split.bin")), data);
    EXPECT_EQ(owner.closes, 0);
    close(fds[1]);
  }
}

}  // namespace
