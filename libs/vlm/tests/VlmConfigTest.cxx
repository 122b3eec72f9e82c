#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "FakeClock.h"
#include "LogCapture.h"
#include "ScopedParam.h"
#include "Skip.h"
#include "TempDir.h"
#include "os/HostName.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "plat/TimerManager.h"
#include "plat/json/JsonParser.h"
#include "vlm/DeviceRecord.h"
#include "vlm/VlmConfig.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& data, mode_t mode) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << data; }
  chmod(path.c_str(), mode);
}

vlm::DeviceRecord recordOf(const std::string& json) {
  plat::JsonParser parser(json.data(), int(json.size()));
  return vlm::DeviceRecord::read(parser.parseValue(0)->asObject());
}

std::string textOr(const plat::String& s, const char* absent = "<absent>") {
  return s.isNull() ? absent : s.get();
}

std::string storedText(const vlm::DeviceRecord& r) {
  plat::MBuf<unsigned char> t = vlm::VlmConfig::storedForm(r);
  return std::string(reinterpret_cast<const char*>(t.data()), size_t(t.length()));
}

struct Fired : vlm::VlmConfig::Callback {
  int count = 0;
  void renewDue(vlm::VlmConfig*) override { count++; }
};

// A store in its own folder, as the service program's is.
class VlmStore : public zeltest::FakeClock {
 protected:
  void SetUp() override {
    FakeClock::SetUp();
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.file("zelserver-x11.d");
    store_ = std::make_unique<os::PersistentStoreFile>(dir_.c_str());
  }
  std::string recordPath() const { return dir_ + "/VLMConfig"; }
  void putRecord(const std::string& text, mode_t mode = 0600) {
    mkdir(dir_.c_str(), 0700);
    writeFile(recordPath(), text, mode);
  }

  zeltest::TempDir tmp_{"zel-vlm"};
  std::string dir_;
  std::unique_ptr<os::PersistentStoreFile> store_;
};

TEST(DeviceRecord, ReadsAnswersAndTheStoredForm) {
  const struct {
    const char* name;
    const char* json;
    const char* id;
    const char* pw;
    const char* renewFrom;
  } cases[] = {
      {"stored form", R"({"id":"d1","pw":"s3cret","renewFrom":"2030-01-02T03:04:05Z"})", "d1",
       "s3cret", "2030-01-02T03:04:05Z"},
      {"console answer",
       R"({"deviceId":"d1","password":"s3cret","renewFrom":"2030-01-02T03:04:05Z"})", "d1",
       "s3cret", "2030-01-02T03:04:05Z"},
      {"deviceId before id", R"({"id":"old","deviceId":"new"})", "new", nullptr, nullptr},
      {"password before pw", R"({"id":"d","pw":"b","password":"a"})", "d", "a", nullptr},
      {"others ignored", R"({"id":"d","name":"h","vlmUrl":"u","x":[1]})", "d", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vlm::DeviceRecord r = recordOf(c.json);
    EXPECT_EQ(textOr(r.deviceId), textOr(plat::String(c.id)));
    EXPECT_EQ(textOr(r.password), textOr(plat::String(c.pw)));
    EXPECT_EQ(textOr(r.renewFrom), textOr(plat::String(c.renewFrom)));
  }
}

TEST(DeviceRecord, RefusesRecordsWithoutIdOrWithNonTextValues) {
  const struct {
    const char* name;
    const char* json;
    const char* error;
  } cases[] = {
      {"neither id", R"({"pw":"x"})", "JSON object property 'id' not found"},
      {"id a number", R"({"id":5})", "Unexpected JSON type"},
      {"pw a number", R"({"id":"d","pw":1})", "Unexpected JSON type"},
      {"renewFrom null", R"({"id":"d","renewFrom":null})", "Unexpected JSON type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      recordOf(c.json);
      ADD_FAILURE() << "read";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), c.error);
    }
  }
}

TEST_F(VlmStore, StoredFormKeepsOrderAndAlwaysEndsWithNameAndUrl) {
  const std::string host = os::getHostName().str();
  const struct {
    const char* name;
    const char* vlmHost;
    const char* record;
    std::string stored;
  } cases[] = {
      {"full", "https://vlm.example:8443", R"({"deviceId":"d","password":"p","renewFrom":"r"})",
       R"({"id":"d","pw":"p","renewFrom":"r","name":")" + host +
           R"(","vlmUrl":"https://vlm.example:8443"})"},
      {"no renewFrom, empty host", "", R"({"id":"d","pw":"p"})",
       R"({"id":"d","pw":"p","name":")" + host + R"(","vlmUrl":""})"},
      {"escapes", "h", R"({"id":"a\"b\\c\n"})",
       R"({"id":"a\"b\\c\u000a","name":")" + host + R"(","vlmUrl":"h"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zeltest::ScopedParam p("VLMHost", c.vlmHost);
    ASSERT_TRUE(p.ok());
    const std::string text = storedText(recordOf(c.record));
    EXPECT_EQ(text, c.stored);
    // What is stored reads back into the same record.
    vlm::DeviceRecord back = recordOf(text);
    vlm::DeviceRecord orig = recordOf(c.record);
    EXPECT_EQ(textOr(back.deviceId), textOr(orig.deviceId));
    EXPECT_EQ(textOr(back.password), textOr(orig.password));
    EXPECT_EQ(textOr(back.renewFrom), textOr(orig.renewFrom));
  }
}

TEST_F(VlmStore, SaveLoadRemove) {
  {
    vlm::VlmConfig config(store_.get());
    EXPECT_FALSE(config.isAvailable());
    config.save(recordOf(R"({"deviceId":"d1","password":"pw1"})"));
    EXPECT_TRUE(config.isAvailable());
    EXPECT_STREQ(config.deviceId().str(), "d1");
    EXPECT_STREQ(config.password().str(), "pw1");
  }
  struct stat st;
  ASSERT_EQ(stat(recordPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  vlm::VlmConfig again(store_.get());
  ASSERT_TRUE(again.isAvailable());
  EXPECT_STREQ(again.deviceId().str(), "d1");
  EXPECT_STREQ(again.password().str(), "pw1");

  again.remove();
  EXPECT_FALSE(again.isAvailable());
  EXPECT_EQ(textOr(again.record().deviceId), "d1");  // still held, not readable
  const struct {
    const char* name;
    std::function<void()> call;
  } refused[] = {
      {"deviceId", [&] { again.deviceId(); }},
      {"password", [&] { again.password(); }},
      {"startRenewTimer", [&] { again.startRenewTimer(); }},
      {"startRetryTimer", [&] { again.startRetryTimer(5000); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "allowed";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.str(), "vlm config is not available");
    }
  }
  EXPECT_FALSE(vlm::VlmConfig(store_.get()).isAvailable());
}

TEST_F(VlmStore, SaveTextStoresTheTextAsGivenAndKeepsTheEnrolledState) {
  vlm::VlmConfig config(store_.get());
  const std::string text = R"({"id": "d2",  "pw": "x", "extra": true})";
  config.saveText(text.c_str());
  EXPECT_FALSE(config.isAvailable());
  EXPECT_EQ(textOr(config.record().deviceId), "d2");
  EXPECT_EQ(readFile(recordPath()), text);
  EXPECT_TRUE(vlm::VlmConfig(store_.get()).isAvailable());
}

TEST_F(VlmStore, BadStoredValueRaisesWithTheEnrolledStateSet) {
  const struct {
    const char* name;
    const char* value;
  } cases[] = {
      {"not JSON", "{nope"},
      {"an array", "[1]"},
      {"no id", R"({"pw":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->remove("VLMConfig");
    vlm::VlmConfig config(store_.get());
    putRecord(c.value);
    EXPECT_THROW(config.load(), plat::Exception);
    EXPECT_TRUE(config.isAvailable());
  }
}

// The device password is for the service alone: a record or folder that
// another account owns or may write is not believed.
TEST_F(VlmStore, RecordsOthersOwnOrCanWriteAreRefused) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "changing owners needs root";
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const std::string good = R"({"id":"d","pw":"secretpw"})";
  const struct {
    const char* name;
    mode_t fileMode;
    bool fileToNobody;
    mode_t dirMode;
    bool dirToNobody;
    bool link;
    bool available;
  } cases[] = {
      {"private", 0600, false, 0700, false, false, true},
      {"readable by group (not writable)", 0640, false, 0750, false, false, true},
      {"file owned by another user", 0600, true, 0700, false, false, false},
      {"file writable by group", 0620, false, 0700, false, false, false},
      {"file writable by others", 0602, false, 0700, false, false, false},
      {"folder owned by another user", 0600, false, 0700, true, false, false},
      {"folder writable by others", 0600, false, 0703, false, false, false},
      {"record a symbolic link", 0600, false, 0700, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->removeAll();
    putRecord(good, c.fileMode);
    if (c.link) {
      const std::string target = tmp_.file("elsewhere");
      writeFile(target, good, 0600);
      unlink(recordPath().c_str());
      ASSERT_EQ(symlink(target.c_str(), recordPath().c_str()), 0);
    }
    if (c.fileToNobody) {
      ASSERT_EQ(lchown(recordPath().c_str(), nobody->pw_uid, -1), 0);
    }
    chmod(dir_.c_str(), c.dirMode);
    if (c.dirToNobody) {
      ASSERT_EQ(chown(dir_.c_str(), nobody->pw_uid, -1), 0);
    }
    plattest::LogCapture log({"VlmConfig"});
    vlm::VlmConfig config(store_.get());
    EXPECT_EQ(config.isAvailable(), c.available);
    if (!c.available) {
      EXPECT_TRUE(config.record().password.isNull());
      ASSERT_FALSE(log.lines.empty());
    }
    for (const std::string& line : log.lines)
      EXPECT_EQ(line.find("secretpw"), std::string::npos) << line;
    EXPECT_EQ(chown(dir_.c_str(), 0, -1), 0);
  }
}

TEST_F(VlmStore, FailedSaveIsLoggedWithoutThePasswordAndKeepsTheState) {
  // A plain file where the store's folder should be: set cannot succeed.
  writeFile(dir_, "x", 0600);
  vlm::VlmConfig config(store_.get());
  plattest::LogCapture log({"VlmConfig"});
  config.save(recordOf(R"({"deviceId":"d","password":"secretpw"})"));
  EXPECT_FALSE(config.isAvailable());
  EXPECT_EQ(textOr(config.record().password), "secretpw");  // the new values stay
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(log.texts[0].rfind("Error saving vlm config info: ", 0), 0u) << log.texts[0];
  EXPECT_EQ(log.texts[0].find("secretpw"), std::string::npos);
  unlink(dir_.c_str());
}

TEST_F(VlmStore, TimersEndInRenewDue) {
  plat::TimerManager mgr(true);
  vlm::VlmConfig config(store_.get());
  Fired fired;
  config.setCallback(&fired);
  const struct {
    const char* name;
    const char* record;
    bool firesAtOnce;
  } cases[] = {
      {"no renewFrom", R"({"id":"d"})", true},
      {"renewFrom unparsable", R"({"id":"d","renewFrom":"soon"})", true},
      {"renewFrom in the past", R"({"id":"d","renewFrom":"2001-01-01T00:00:00Z"})", true},
      {"renewFrom ahead", R"({"id":"d","renewFrom":"2099-01-01T00:00:00Z"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fired.count = 0;
    config.save(recordOf(c.record));
    config.startRenewTimer();
    advanceMs(plat::AbsoluteTimer::kMinWaitMs);  // the shortest wait of an absolute timer
    mgr.runDue();
    EXPECT_EQ(fired.count, c.firesAtOnce ? 1 : 0);
  }
  fired.count = 0;
  config.startRetryTimer(5000);
  advanceMs(4999);
  mgr.runDue();
  EXPECT_EQ(fired.count, 0);
  advanceMs(1);
  mgr.runDue();
  EXPECT_EQ(fired.count, 1);
}

}  // namespace
