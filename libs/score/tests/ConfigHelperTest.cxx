/*
 * Exercises score::ConfigHelper over a socket pair, with Tool playing the configuration program on
 * the other end. Requests leave through send8, send32 or writeMsg, and both ends advance only
 * while the main FdSelectManager is run, normally inside waitFor. Results are checked in three
 * places: the collected replies, the global parameters and the file of the configuration store.
 * Parameters are global to the process, so the fixture unsets ZelTestSetting around each test,
 * while the directories are new each time.
 */
#include "score/ConfigHelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TempDir.h"
#include "TestCore.h"
#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/MsgIpc.h"
#include "io/SocketUtil.h"
#include "kxutil/ConfigStoreFile.h"
#include "loc/Localize.h"
#include "os/PersistentStoreFile.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/FileOps.h"
#include "plat/svc/XmlConfig.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"

namespace {

// A parameter of the running program, described in the server core's texts.
plat::StringParameter gSetting("ZelTestSetting", plat::LocKey("score_param_desktopname"), "");
plat::StringParameter gHidden("_ZelTestHidden", "internal", "secret-ish");

// The marker for a file that cannot be opened differs from the empty text of an empty file, which
// lets the refusal tests assert that nothing was written at all.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The configuration tool's end: every reply as name and body.
class Tool : public io::MsgIpc::Reader, public io::MsgIpc::Callback {
 public:
  // body is the raw content after the message name, including any length prefix, so tests decode
  // or compare those bytes themselves.
  struct Reply {
    std::string name;
    std::string body;
  };

  Tool() {
    for (const char* n : {"dumpXMLResp", "setXMLResp", "saveSettingResp", "persistentStoreResp"})
      ipc.addReader(n, this);
  }
  ~Tool() override { ipc.removeReader(this); }

  bool processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) override {
    // A dump of every parameter spans many frames: take it in pieces,
    // moving the checkpoint past each, instead of holding it all.
    while (!in.atEnd()) {
      try {
        in.check(true, 1);
      } catch (rdr::BlockException&) {
        // The reply is unfinished: what came so far stays in partial, and the next call carries on
        // from there.
        return false;
      }
      const size_t n = size_t(in.nUnread());
      partial.append(in.getPtr(), n);
      in.skip(int(n));
      // These bytes are already in partial. Resuming from the old checkpoint would append them a
      // second time.
      in.setCheckpoint();
    }
    replies.push_back({name, std::move(partial)});
    // A moved-from string has an unspecified value, so it is emptied explicitly before the next
    // reply starts.
    partial.clear();
    return true;
  }
  void closed(io::MsgIpc*) override { closedSeen = true; }

  // Runs the loop until n replies came or the channel closed.
  bool waitFor(size_t n) {
    // n is the total number of replies since the Tool was made, not the number still to come,
    // which is why loops pass the earlier size plus one. The 20 second limit keeps a lost reply
    // from hanging the run.
    auto start = std::chrono::steady_clock::now();
    while (replies.size() < n && !closedSeen) {
      io::FdSelectManager::mainInstance().processEvents(10);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
    }
    // Enough replies count as success even if the channel closed as well. A false result may mean
    // a close or a timeout, so tests that expect a close also look at closedSeen.
    return replies.size() >= n;
  }

  // The length travels in one byte, so text may have at most 255 bytes; 256 would be sent as
  // length 0.
  void send8(const char* name, const std::string& text) {
    rdr::OutStreamV4& os = ipc.writeMsg(name);
    os.writeU8(uint8_t(text.size()));
    os.writeBytes(text.data(), int(text.size()));
    os.endMsg(true);
  }
  // The four-byte length is needed for setXML, whose documents here exceed a megabyte.
  void send32(const char* name, const std::string& text) {
    rdr::OutStreamV4& os = ipc.writeMsg(name);
    os.writeU32(uint32_t(text.size()));
    os.writeBytes(text.data(), int(text.size()));
    os.endMsg(true);
  }

  io::MsgIpc ipc{this, "Tool"};
  std::vector<Reply> replies;
  std::string partial;  // of a reply still arriving
  bool closedSeen = false;
};

// A configuration run: the helper over one end of a socket pair, the tool on
// the other, a real persistent store and configuration store in a
// temporary directory.
class ConfigHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    io::FdSelectManager::mainInstance();
    // As product start-up does: descriptions follow Locale.
    loc::Localize::attach(plat::StringList());
    userDir_ = dir / "home/.zel/config.d";
    plat::mkDirs(userDir_.c_str(), true);
    etcDir_ = dir / "etc";
    kxutil::ConfigStoreFile::Dirs dirs{nullptr, etcDir_.c_str(), userDir_.c_str(), "Xzel"};
    configStore = std::make_unique<kxutil::ConfigStoreFile>(dirs);
    const std::string storeDir = dir / "store";
    pstore = std::make_unique<os::PersistentStoreFile>(storeDir.c_str());
    int fds[2];
    os::makeSocketPair(fds);
    helper = std::make_unique<score::ConfigHelper>(new io::FdIo(fds[0]), pstore.get());
    tool.ipc.ioAccept(io::IoPtr(new io::FdIo(fds[1])));
    gSetting.unsetAll(false);
  }
  void TearDown() override {
    // The helper was given the bare pstore pointer, so it goes first; pstore itself lasts until
    // the fixture is destroyed.
    helper.reset();
    configStore.reset();
    gSetting.unsetAll(false);
  }
  std::string userFile() { return userDir_ + "/Xzel"; }

  // A parameter document with the two settings, padded with blanks after
  // the root element to size bytes when size is given.
  static std::string document(const char* known, const char* unknown, size_t size = 0) {
    // A separate Configuration holds both settings, so ZelUnknownSetting never becomes a parameter
    // of the running program.
    plat::Configuration c("config");
    plat::StringParameter* k = c.addString("ZelTestSetting", "known", "");
    k->setParam(known, 10);
    plat::StringParameter* u = c.addString("ZelUnknownSetting", "unknown", "");
    u->setParam(unknown, 10);
    std::string xml = plat::XmlConfig::write(c, true, false, nullptr).str();
    // Blanks after the root element are valid XML, so the length can be set to the byte without
    // changing the content. A size below the natural length leaves the document as it is.
    if (size > xml.size()) xml.append(size - xml.size(), ' ');
    return xml;
  }

  // Declared first and therefore destroyed last, after the stores that work inside this directory.
  zeltest::TempDir dir{"zel-confighelper"};
  std::unique_ptr<kxutil::ConfigStoreFile> configStore;
  std::unique_ptr<os::PersistentStoreFile> pstore;
  std::unique_ptr<score::ConfigHelper> helper;
  Tool tool;

 private:
  std::string userDir_, etcDir_;
};

// The dump may change Locale only for its own duration. The case with "es" at priority 31 catches
// a restore that merely unsets the level the dump used, which would lose the earlier value.
TEST_F(ConfigHelperTest, DumpXmlIsInTheAskedLanguageAndLeavesLocale) {
  plat::ConfigParameter* locale = plat::Configuration::global()->findParam("Locale");
  ASSERT_NE(locale, nullptr);
  struct Case {
    const char* name;
    const char* language;
    int priorBefore;  // 0: Locale unset
    const char* before;
    const char* description;  // of ZelTestSetting
  } cases[] = {
      {"French, Locale unset", "fr", 0, "",
       "Un nom pour le bureau, affiché aux utilisateurs connectés."},
      {"French, Locale de", "fr", 10, "de",
       "Un nom pour le bureau, affiché aux utilisateurs connectés."},
      {"German over a Locale at the same priority", "de", 31, "es",
       "Ein Name für den Desktop, der verbundenen Benutzern angezeigt wird."},
      {"English", "en", 10, "fr", "A name for the desktop to display to connected users."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    locale->unsetAll(false);
    if (c.priorBefore) locale->setParam(c.before, c.priorBefore);
    const std::string valueBefore = locale->getValueStr().str();
    const int maxBefore = locale->getPriority();
    size_t n = tool.replies.size();
    tool.send8("dumpXML", c.language);
    ASSERT_TRUE(tool.waitFor(n + 1));
    const Tool::Reply& r = tool.replies.back();
    EXPECT_EQ(r.name, "dumpXMLResp");
    ASSERT_GE(r.body.size(), 4u);
    // The length is big-endian: 00 10 00 00 is 1048576. Each char passes through uint8_t first,
    // because a signed 0xF0 would otherwise widen to 0xFFFFFFF0.
    uint32_t len = uint32_t(uint8_t(r.body[0])) << 24 | uint32_t(uint8_t(r.body[1])) << 16 |
                   uint32_t(uint8_t(r.body[2])) << 8 | uint32_t(uint8_t(r.body[3]));
    std::string xml = r.body.substr(4);
    EXPECT_EQ(len, xml.size());
    EXPECT_NE(xml.find(c.description), std::string::npos);
    EXPECT_NE(xml.find("_ZelTestHidden"), std::string::npos) << "hidden parameters belong in it";
    EXPECT_EQ(std::string(locale->getValueStr().str()), valueBefore);
    EXPECT_EQ(locale->getPriority(), maxBefore);
  }
  // Locale is global, so it is left unset for the tests that follow.
  locale->unsetAll(false);
}

TEST_F(ConfigHelperTest, SetXmlReachesTheStoreAndOnlyKnownParameters) {
  plattest::LogCapture log({"ConfigHelper"});
  const std::string exact = document("fromTool", "kept", score::ConfigHelper::kMaxXml);
  // Pins the limit to 1048576 bytes and shows that the padding reached it exactly. Together with
  // the next test, which sends one byte more, this fixes the boundary.
  ASSERT_EQ(exact.size(), 1048576u);
  tool.send32("setXML", exact);
  ASSERT_TRUE(tool.waitFor(1)) << testing::PrintToString(log.lines);
  EXPECT_EQ(tool.replies[0].name, "setXMLResp");
  EXPECT_EQ(tool.replies[0].body, "");
  EXPECT_STREQ(gSetting.getValueStr().str(), "fromTool");
  // The unknown setting must be kept in the file without a parameter being created for it.
  EXPECT_EQ(plat::Configuration::global()->findParam("ZelUnknownSetting"), nullptr);
  const std::string file = readAll(userFile());
  EXPECT_NE(file.find("ZelTestSetting=fromTool\n"), std::string::npos) << file;
  EXPECT_NE(file.find("ZelUnknownSetting=kept\n"), std::string::npos) << file;
}

TEST_F(ConfigHelperTest, SetXmlOneByteTooLongIsRefused) {
  plattest::LogCapture log({"ConfigHelper"});
  tool.send32("setXML", document("tooLong", "x", score::ConfigHelper::kMaxXml + 1));
  // Refusal means no reply at all: the channel closes, and neither the parameter nor the file
  // changes.
  EXPECT_FALSE(tool.waitFor(1));
  EXPECT_TRUE(tool.closedSeen);
  EXPECT_TRUE(tool.replies.empty());
  EXPECT_TRUE(log.has("ConfigHelper: String exceeds maximum length"))
      << testing::PrintToString(log.lines);
  EXPECT_STREQ(gSetting.getValueStr().str(), "");
  EXPECT_EQ(readAll(userFile()), "<missing>");
}

TEST_F(ConfigHelperTest, MalformedXmlEndsTheExchange) {
  // At 21 bytes the text is far below the length limit, so it is the parsing that has to fail.
  tool.send32("setXML", "<config><string name=");
  EXPECT_FALSE(tool.waitFor(1));
  EXPECT_TRUE(tool.closedSeen);
  EXPECT_EQ(readAll(userFile()), "<missing>");
}

// An unknown name is said so in the reply; a stored one answers empty.
TEST_F(ConfigHelperTest, SaveSettingAnswersWhetherItStored) {
  // The request carries only a name; what gets stored is the value in force, set here.
  gSetting.setParam("inForce", 10);
  // "Unknown parameter " has 18 characters, so this name makes a message of 268, cut to the 255 a
  // one-byte length can express (\xff). With NoSuchSetting it is 18 + 13 = 31, hence \x1f.
  const std::string longName(250, 'n');
  struct Case {
    const char* name;
    std::string parameter;
    std::string body;
    std::string file;
  } cases[] = {
      {"known", "ZelTestSetting", "", "ZelTestSetting=inForce\n"},
      {"known in another case", "zeltestsetting", "", "ZelTestSetting=inForce\n"},
      {"unknown", "NoSuchSetting", std::string("\x1f") + "Unknown parameter NoSuchSetting",
       "ZelTestSetting=inForce\n"},
      {"unknown, long name", longName,
       std::string("\xff") + ("Unknown parameter " + longName).substr(0, 255),
       "ZelTestSetting=inForce\n"},
  };
  // The cases share one file, so the two unknown names also show that a refusal leaves the stored
  // line untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t n = tool.replies.size();
    tool.send8("saveSetting", c.parameter);
    ASSERT_TRUE(tool.waitFor(n + 1));
    EXPECT_EQ(tool.replies.back().name, "saveSettingResp");
    EXPECT_EQ(tool.replies.back().body, c.body);
    EXPECT_EQ(readAll(userFile()), c.file);
  }
}

// The tool's requests written in two pieces, split at every byte.
TEST_F(ConfigHelperTest, RequestsReadAtEverySplitPoint) {
  // This test has its own socket pair and helper, because it writes raw bytes where Tool would
  // write whole messages.
  int fds[2];
  os::makeSocketPair(fds);
  score::ConfigHelper h(new io::FdIo(fds[0]), pstore.get());
  gSetting.setParam("split", 10);
  rdr::MemOutStream mem;
  rdr::OutStreamV4 v4(&mem);
  v4.startMsg();
  v4.writeString8("saveSetting");
  v4.writeString8("ZelTestSetting");
  v4.endMsg(true);
  v4.startMsg();
  v4.writeString8("saveSetting");
  v4.writeString8("Nope");
  v4.endMsg(true);
  const std::string bytes(static_cast<const char*>(mem.data()), size_t(mem.length()));
  // Both ends are included: at 0 and at bytes.size() one of the two writes is empty and the
  // requests arrive in one piece.
  for (size_t split = 0; split <= bytes.size(); split++) {
    SCOPED_TRACE("split at " + std::to_string(split));
    ASSERT_EQ(write(fds[1], bytes.data(), split), ssize_t(split));
    // The helper has to meet the first piece alone. Without these passes both pieces would wait in
    // the socket together and the split would test nothing.
    for (int i = 0; i < 3; i++)
      io::FdSelectManager::mainInstance().processEvents(0);
    ASSERT_EQ(write(fds[1], bytes.data() + split, bytes.size() - split),
              ssize_t(bytes.size() - split));
    for (int i = 0; i < 3; i++)
      io::FdSelectManager::mainInstance().processEvents(0);
    // Two replies: 0x8000-framed names with an empty body, then the refusal.
    char got[256];
    ssize_t n = read(fds[1], got, sizeof(got));
    std::string replies(got, n > 0 ? size_t(n) : 0);
    // Offset 3 is the two-byte frame header plus the length byte of the name.
    EXPECT_EQ(replies.find("saveSettingResp"), 3u);
    EXPECT_NE(replies.find("Unknown parameter Nope"), std::string::npos);
  }
  close(fds[1]);
}

TEST_F(ConfigHelperTest, PersistentStoreIsServedOnTheSameChannel) {
  rdr::OutStreamV4& set = tool.ipc.writeMsg("persistentStore");
  set.writeU32(3);
  set.writeBytes("key", 3);
  // A 1 here sends a value to store, which runs to the end of the message without a length; the 0
  // further down asks for it back.
  set.writeU8(1);
  set.writeBytes("value", 5);
  set.endMsg(true);
  rdr::OutStreamV4& get = tool.ipc.writeMsg("persistentStore");
  get.writeU32(3);
  get.writeBytes("key", 3);
  get.writeU8(0);
  get.endMsg(true);
  ASSERT_TRUE(tool.waitFor(2));
  EXPECT_EQ(tool.replies[0].name, "persistentStoreResp");
  // The explicit length 7 (two leading bytes and the five of "value") is needed because a string
  // built from the bare literal would end at its first zero byte.
  EXPECT_EQ(tool.replies[1].body, std::string("\x00\x01value", 7));
  // Reading the store directly shows that the value went into the same object the helper was
  // given.
  plat::MBuf<unsigned char> v;
  EXPECT_TRUE(pstore->get("key", v));
}

}  // namespace
