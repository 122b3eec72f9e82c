#include "os/PersistentStore.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "OsTestUtil.h"
#include "io/FdIo.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "os/PersistentStoreBlockingHelper.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "rdr/OutStreamV4.h"

namespace {

plat::MBuf<unsigned char> bytes(const std::string& text) {
  return plat::MBuf<unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
}

std::string text(const plat::MBuf<unsigned char>& value) {
  return std::string(reinterpret_cast<const char*>(value.data()), value.length());
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

class PersistentStoreTest : public testing::Test {
 protected:
  void SetUp() override { ostest::setTestAppInfo(); }
  std::string storeDir() const { return dir / "store"; }
  ostest::TempDir dir;
};

TEST_F(PersistentStoreTest, KeepsReturnsAndRemovesValues) {
  os::PersistentStoreFile store(storeDir().c_str());
  plat::MBuf<unsigned char> value = bytes("stale");
  EXPECT_FALSE(store.get("never.set", value));
  EXPECT_EQ(value.length(), 0);  // emptied even when nothing is found
  struct Case {
    const char* key;
    std::string value;
  };
  const Case cases[] = {
      {"CloudCredentials.bed", std::string("\x00\x01secret\xff", 9)},
      {"empty", ""},
      {"VLMConfig", "a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    store.set(c.key, bytes(c.value));
    plat::MBuf<unsigned char> got;
    ASSERT_TRUE(store.get(c.key, got));
    EXPECT_EQ(text(got), c.value);
    // The file holds the value and nothing else, for the owner only.
    std::string path = storeDir() + "/" + c.key;
    EXPECT_EQ(ostest::readFile(path), c.value);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat st;
  ASSERT_EQ(stat(storeDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  store.set("VLMConfig", bytes("replaced"));
  ASSERT_TRUE(store.get("VLMConfig", value));
  EXPECT_EQ(text(value), "replaced");
  store.remove("VLMConfig");
  EXPECT_FALSE(store.get("VLMConfig", value));
  store.remove("VLMConfig");  // nothing there: ignored
}

TEST_F(PersistentStoreTest, NestedKeysMakeAndRemoveTheirDirectories) {
  os::PersistentStoreFile store(storeDir().c_str());
  store.set("a/b/c", bytes("1"));
  store.set("a/sibling", bytes("2"));
  EXPECT_TRUE(exists(storeDir() + "/a/b"));
  store.remove("a/b/c");
  EXPECT_FALSE(exists(storeDir() + "/a/b"));
  EXPECT_TRUE(exists(storeDir() + "/a"));  // still holds a value
  store.remove("a/sibling");
  EXPECT_FALSE(exists(storeDir() + "/a"));
  EXPECT_TRUE(exists(storeDir()));
}

TEST_F(PersistentStoreTest, KeysThatLeaveTheStoreAreRefused) {
  os::PersistentStoreFile store(storeDir().c_str());
  std::string outside = dir / "outside";
  ostest::writeFile(outside, "keep");
  store.set("kept", bytes("x"));
  const char* refused[] = {"",   nullptr,           "/etc/passwd", "../outside",
                           "..", "a/../../outside", "a/..",        "x/../kept"};
  for (const char* key : refused) {
    SCOPED_TRACE(key ? key : "<null>");
    EXPECT_FALSE(os::PersistentStore::isValidKey(key));
    plat::MBuf<unsigned char> value;
    EXPECT_FALSE(store.get(key, value));
    try {
      store.set(key, bytes("overwritten"));
      FAIL() << "stored";
    } catch (plat::Exception& e) {
      EXPECT_STREQ(e.message(), "Invalid persistent store key");
    }
    EXPECT_THROW(store.remove(key), plat::Exception);
  }
  EXPECT_EQ(ostest::readFile(outside), "keep");
  EXPECT_TRUE(exists(storeDir() + "/kept"));  // an empty key no longer empties the store
  for (const char* key : {"a..b", "..a", "a/...", "./x"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(os::PersistentStore::isValidKey(key));
  }
  store.removeAll();
  EXPECT_FALSE(exists(storeDir()));
}

// Values hold secrets: a file or directory that another account owns or may
// write is not read, whatever it holds.
TEST_F(PersistentStoreTest, ValuesAnotherAccountOwnsOrMayWriteAreNotRead) {
  struct passwd* other = getpwnam("nobody");
  ASSERT_NE(other, nullptr);
  bool root = geteuid() == 0;
  struct Case {
    const char* name;
    const char* key;
    const char* path;  // below the store, what is changed
    mode_t mode;       // 0: unchanged
    bool otherOwner;
    bool readable;
  };
  const Case cases[] = {
      {"own file", "CloudCredentials.bed", "CloudCredentials.bed", 0, false, true},
      {"others may read", "CloudCredentials.bed", "CloudCredentials.bed", 0644, false, true},
      {"group may write", "CloudCredentials.bed", "CloudCredentials.bed", 0620, false, false},
      {"others may write", "CloudCredentials.bed", "CloudCredentials.bed", 0602, false, false},
      {"another owner", "CloudCredentials.bed", "CloudCredentials.bed", 0, true, false},
      {"store directory writable", "CloudCredentials.bed", "", 0777, false, false},
      {"store directory group-writable", "CloudCredentials.bed", "", 0770, false, false},
      {"store directory of another owner", "CloudCredentials.bed", "", 0, true, false},
      {"nested directory writable", "vlm/VLMConfig", "vlm", 0707, false, false},
      {"nested directory of another owner", "vlm/VLMConfig", "vlm", 0, true, false},
      {"nested file of another owner", "vlm/VLMConfig", "vlm/VLMConfig", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherOwner && !root) {
      std::cout << "skipped (changing owners needs root): " << c.name << "\n";
      continue;
    }
    os::PersistentStoreFile store(storeDir().c_str());
    store.removeAll();
    store.set(c.key, bytes("secret"));
    std::string path = storeDir() + (*c.path ? "/" : "") + c.path;
    if (c.mode) {
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    if (c.otherOwner) {
      ASSERT_EQ(chown(path.c_str(), other->pw_uid, other->pw_gid), 0);
    }
    plat::MBuf<unsigned char> value;
    EXPECT_EQ(store.get(c.key, value), c.readable);
    EXPECT_EQ(text(value), c.readable ? "secret" : "");
  }
}

TEST_F(PersistentStoreTest, ALinkInPlaceOfAValueIsNotFollowed) {
  os::PersistentStoreFile store(storeDir().c_str());
  store.set("real", bytes("secret"));
  ASSERT_EQ(symlink("real", (storeDir() + "/CloudCredentials.bed").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0700), 0);
  ostest::writeFile(dir / "elsewhere/VLMConfig", "planted", 0600);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (storeDir() + "/vlm").c_str()), 0);
  plat::MBuf<unsigned char> value;
  EXPECT_FALSE(store.get("CloudCredentials.bed", value));
  EXPECT_FALSE(store.get("vlm/VLMConfig", value));
  EXPECT_TRUE(store.get("real", value));
}

TEST_F(PersistentStoreTest, DefaultStoreIsPerUserAndApplication) {
  std::string configDir = dir / "config.d";
  os::setUserConfigDir(configDir.c_str());
  EXPECT_EQ(std::string(os::PersistentStoreFile::getDir(nullptr).str()), configDir + "/zeltest.d");
  EXPECT_EQ(std::string(os::PersistentStoreFile::getDir("other").str()), configDir + "/other.d");
  os::PersistentStore& store = os::PersistentStore::instance();
  store.set("k", bytes("v"));
  EXPECT_EQ(ostest::readFile(configDir + "/zeltest.d/k"), "v");
  store.remove("k");
  os::setUserConfigDir(nullptr);
}

// --- the request channel ---

// Collects the replies, and notices when the channel closes.
struct ReplyReader : io::MsgIpc::Reader, io::MsgIpc::Callback {
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    std::string body;
    while (!in.atEnd()) {
      in.check(true, 1);
      body.append(in.getPtr(), in.nUnread());
      in.skip(in.nUnread());
    }
    replies.push_back(body);
    return true;
  }
  void closed(io::MsgIpc*) override { isClosed = true; }
  std::vector<std::string> replies;
  bool isClosed = false;
};

struct ServerCallback : io::MsgIpc::Callback {
  void closed(io::MsgIpc*) override { isClosed = true; }
  void error(io::MsgIpc*, const plat::Exception& e) override { errors.push_back(e.message()); }
  bool isClosed = false;
  std::vector<std::string> errors;
};

std::string request(const std::string& key, int op, const std::string& value = "") {
  std::string body;
  uint32_t len = static_cast<uint32_t>(key.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    body += static_cast<char>(len >> shift);
  body += key;
  body += static_cast<char>(op);
  body += value;
  return body;
}

class StoreChannelTest : public PersistentStoreTest {
 protected:
  void SetUp() override {
    PersistentStoreTest::SetUp();
    io::FdSelectManager::mainInstance();
    store = std::make_unique<os::PersistentStoreFile>(storeDir().c_str());
    int fds[2];
    os::makeSocketPair(fds);
    clientFd = os::dupCloexec(fds[0]);
    server = std::make_unique<io::MsgIpc>(&serverCallback, "configHelper");
    client = std::make_unique<io::MsgIpc>(&reader, "configTool");
    server->ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    client->ioAccept(io::IoPtr(new io::FdIo(fds[0])));
    client->addReader("persistentStoreResp", &reader);
    reader.setIpc(client.get());
    helper = std::make_unique<os::PersistentStoreBlockingHelper>(server.get(), store.get());
  }
  void TearDown() override {
    helper.reset();
    client.reset();
    server.reset();
    close(clientFd);
  }

  void send(const std::string& body) {
    rdr::OutStreamV4& out = client->writeMsg("persistentStore");
    out.writeBytes(body.data(), static_cast<int>(body.size()));
    out.endMsg(true);
  }
  // Sends the requests and waits for as many replies.
  std::vector<std::string> exchange(const std::vector<std::string>& bodies) {
    size_t before = reader.replies.size();
    for (const std::string& body : bodies)
      send(body);
    EXPECT_TRUE(
        ostest::runLoopUntil([&] { return reader.replies.size() >= before + bodies.size(); }));
    return std::vector<std::string>(reader.replies.begin() + before, reader.replies.end());
  }

  std::unique_ptr<os::PersistentStoreFile> store;
  ServerCallback serverCallback;
  ReplyReader reader;
  std::unique_ptr<io::MsgIpc> server;
  std::unique_ptr<io::MsgIpc> client;
  std::unique_ptr<os::PersistentStoreBlockingHelper> helper;
  int clientFd = -1;  // a second handle on the client's socket, for raw bytes
};

TEST_F(StoreChannelTest, AnswersEachRequestInOrder) {
  std::vector<std::string> replies = exchange({
      request("VLMConfig", 1, "enrolled"),
      request("VLMConfig", 0),
      request("missing", 0),
      request("empty", 1),
      request("empty", 0),
      request("VLMConfig", 2),
      request("VLMConfig", 0),
      request("", 7),
  });
  const std::vector<std::string> expected = {
      std::string("\x01", 1),     std::string("\x00\x01", 2) + "enrolled",
      std::string("\x00\x00", 2), std::string("\x01", 1),
      std::string("\x00\x01", 2),  // found, and empty
      std::string("\x02", 1),     std::string("\x00\x00", 2),
      std::string("\x07", 1),  // an unknown operation: its byte alone
  };
  EXPECT_EQ(replies, expected);
  EXPECT_FALSE(reader.isClosed);
}

TEST_F(StoreChannelTest, ARequestArrivingByteByByteIsAnsweredOnce) {
  std::string body = request("split/key", 1, "value");
  std::string name = "persistentStore";
  std::string message;
  message += static_cast<char>(name.size());
  message += name;
  message += body;
  std::string frame;
  frame += static_cast<char>(0x80 | (message.size() >> 8));
  frame += static_cast<char>(message.size() & 0xff);
  frame += message;
  for (char c : frame) {
    ASSERT_EQ(write(clientFd, &c, 1), 1);
    io::FdSelectManager::mainInstance().processEvents(0);
  }
  EXPECT_TRUE(ostest::runLoopUntil([&] { return reader.replies.size() == 1; }));
  EXPECT_EQ(reader.replies[0], std::string("\x01", 1));
  plat::MBuf<unsigned char> value;
  ASSERT_TRUE(store->get("split/key", value));
  EXPECT_EQ(text(value), "value");
}

TEST_F(StoreChannelTest, MalformedRequestsCloseTheChannel) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const Case cases[] = {
      {"key too long", request(std::string(1025, 'k'), 0), "String exceeds maximum length"},
      {"key leaving the store", request("../outside", 1, "x"), "Invalid persistent store key"},
      {"empty key", request("", 2), "Invalid persistent store key"},
      {"NUL in key", request(std::string("a\0b", 3), 1, "x"), "Invalid persistent store key"},
      {"absolute key", request("/tmp/x", 0), "Invalid persistent store key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    reader.replies.clear();
    reader.isClosed = false;
    serverCallback = ServerCallback();
    SetUp();
    send(c.body);
    EXPECT_TRUE(ostest::runLoopUntil([&] { return reader.isClosed; }));
    EXPECT_TRUE(reader.replies.empty());
    ASSERT_FALSE(serverCallback.errors.empty());
    EXPECT_NE(serverCallback.errors[0].find(c.error), std::string::npos)
        << serverCallback.errors[0];
  }
  EXPECT_FALSE(exists(dir / "outside"));
}

}  // namespace
