// The configuration package from a data directory or built in, and the
// host information, the directory's error bodies and server entries as
// the directory operations read and write them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "CapsTestSupport.h"
#include "HttpsStandIn.h"
#include "LogCapture.h"
#include "Skip.h"
#include "TempDir.h"
#include "TrustedDir.h"
#include "hosted/HostedConfig.h"
#include "hosted/HostedException.h"
#include "hosted/VendorConfig.h"
#include "hosted/builtInCloudConfig.h"
#include "hostedremoteaccess/CloudConfig.h"
#include "hostedremoteaccess/DirReaders.h"
#include "hostedremoteaccess/HostInfo.h"
#include "hostedremoteaccess/ServerEntry.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreFile.h"
#include "plat/json/JsonParser.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace hostedremoteaccess {
namespace {

using Bytes = std::vector<unsigned char>;

void writeFile(const std::string& path, const Bytes& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

std::string checksumOf(const hosted::HostedConfig& c) {
  const plat::MBuf<unsigned char>& s = c.vendorConfig()->checksum();
  return std::string(reinterpret_cast<const char*>(s.data()), size_t(s.length()));
}

// The stores (the test-feature switch's among them) hold the
// application's name, under a configuration folder of the test's own.
void ensureAppInfo() {
  static zeltest::TempDir config("zel-caps-config");
  if (!os::isAppInfoSet()) os::setAppInfo("zel-caps-test", "zel", "zel", nullptr, nullptr);
  os::setUserConfigDir((config / "config.d").c_str());
}

TEST(CloudConfig, InstalledPackageOnlyFromATrustedFolderAndOfAGoodSize) {
  ensureAppInfo();
  hosted::registerBuiltInCloudConfig();
  zeltest::TrustedDir trusted("zel-cloudconfig");
  if (!trusted.ok()) ZEL_SKIP_MISSING() << trusted.whyNot();
  zeltest::TempDir open("zel-cloudconfig-open");  // below /tmp: others may write there
  const Bytes installed = capstest::package(ssltest::HttpsStandIn::rootPem());
  const std::string installedSum =
      checksumOf(*capstest::makeConfig(installed));
  const struct {
    const char* name;
    bool trustedDir;
    size_t size;  // 0 with installedBytes false: an empty file; SIZE_MAX: none
    bool installedBytes;
    bool usesInstalled;
    const char* log;
  } kCases[] = {
      {"trusted folder", true, 0, true, true, "Using "},
      {"folder others may write", false, 0, true, false, "permissions are not restrictive enough"},
      {"empty file", true, 0, false, false, "has bad size"},
      {"one byte too many", true, 1048577, false, false, "has bad size"},
      {"no file", true, SIZE_MAX, false, false, "CloudConfig.pkg file not found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = c.trustedDir ? trusted.path() : open.path();
    const std::string path = dir + "/CloudConfig.pkg";
    remove(path.c_str());
    if (c.installedBytes)
      writeFile(path, installed);
    else if (c.size != SIZE_MAX)
      writeFile(path, Bytes(c.size, 'x'));
    if (c.size != SIZE_MAX) chmod(path.c_str(), 0644);
    plattest::LogCapture log({"CloudConfig"}, 100);
    plat::StringList dirs;
    dirs.push_back(plat::String(dir.c_str()));
    plat::SharedPtr<hosted::HostedConfig> config = loadCloudConfig(nullptr, dirs);
    EXPECT_EQ(checksumOf(*config) == installedSum, c.usesInstalled);
    EXPECT_TRUE(log.contains(c.log)) << log.all();
    EXPECT_EQ(log.contains("Getting CloudConfig.pkg from built-in resource"), !c.usesInstalled)
        << log.all();
    EXPECT_TRUE(log.hasTextStarting("Using business identifier ")) << log.all();
    remove(path.c_str());
  }
}

TEST(CloudConfig, OneCredentialsStoreFollowsTheApplicationName) {
  ensureAppInfo();
  zeltest::TempDir dir("zel-caps-store");
  os::setUserConfigDir((dir / "config.d").c_str());
  os::PersistentStoreFile& a = getCredentialsStore("zel-test-one");
  EXPECT_EQ(std::string(a.getDirectory()), os::PersistentStoreFile::getDir("zel-test-one").str());
  os::PersistentStoreFile& b = getCredentialsStore("zel-test-two");
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(std::string(b.getDirectory()), os::PersistentStoreFile::getDir("zel-test-two").str());
  ensureAppInfo();
}

TEST(HostInfo, DisplayNames) {
  const struct {
    const char* name;
    const char* host;
    const char* pretty;
    const char* user;
    bool notService;
    int display;
    const char* expected;
  } kCases[] = {
      {"service, no pretty name", "pc", "pc", "ann", false, -1, "pc"},
      {"virtual on display 2", "pc", nullptr, "ann", true, 2, "pc:2"},
      {"user mode", "pc", nullptr, "ann", true, -1, "ann@pc"},
      {"user mode without a user name", "pc", nullptr, "", true, -1, "pc"},
      {"user mode, pretty name", "pc", "Kitchen PC", "ann", true, -1, "ann, Kitchen PC"},
      {"virtual, pretty name", "pc", "Kitchen PC", "ann", true, 1, "Kitchen PC, :1"},
      {"service, pretty name", "pc", "Kitchen PC", "ann", false, -1, "Kitchen PC"},
      {"user mode, pretty name, no user", "pc", "Kitchen PC", nullptr, true, -1, "Kitchen PC"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(hostDisplayName(c.host, c.pretty, c.user, c.notService, c.display).get(),
                 c.expected);
  }
  EXPECT_STREQ(shortVersion("2.4.1 (r37)").get(), "2.4.1");
  EXPECT_STREQ(shortVersion("7.0d5").get(), "7.0");
  EXPECT_STREQ(macAddressText("001a2b3c4d5e").get(), "00-1a-2b-3c-4d-5e");
}

TEST(HostInfo, MembersInTheirOrder) {
  HostInfo info;
  info.name = plat::String("ann@pc");
  info.appName = plat::String("zelserver-x11/2.4.1");
  info.serverMode = plat::String("user");
  info.machineName = plat::String("pc.example.org");
  info.osName = plat::String("Debian GNU/Linux 12, Linux 6.1.0");
  plat::StringList macs;
  macs.push_back(plat::String("001a2b3c4d5e"));
  plat::JsonObject o;
  addHostInfo(info, o, macs);
  std::string text = o.toString().str();
  std::string compact;
  for (char ch : text)
    if (ch != '\n' && ch != ' ') compact += ch;
  EXPECT_EQ(compact,
            "{\"name\":\"ann@pc\",\"data\":{\"appName\":\"zelserver-x11/2.4.1\",\"serverMode\":"
            "\"user\",\"machineName\":\"pc.example.org\",\"osName\":\"DebianGNU/Linux12,Linux6.1."
            "0\",\"macAddrs\":[\"00-1a-2b-3c-4d-5e\"]}}");
  plat::JsonObject without;
  addHostInfo(info, without, plat::StringList());
  EXPECT_FALSE(without.get("data")->asObject().getOptional("macAddrs").get());
}

http::HttpBody bodyOf(const std::string& text) {
  return http::HttpBody(new plat::MBuf<unsigned char>(
      reinterpret_cast<const unsigned char*>(text.data()), int(text.size())));
}

TEST(DirReaders, ErrorCodesAndFields) {
  using Set = std::set<std::string>;
  const struct {
    const char* name;
    const char* body;
    Set codes;
  } kCases[] = {
      {"one code, one without", R"({"errors":[{"code":"NameLimitReached"},{"field":"name"}]})",
       {"NameLimitReached"}},
      {"not JSON", "<html>", {}},
      {"not an object", "[1]", {}},
      {"no errors", "{}", {}},
      {"errors not an array", R"({"errors":{}})", {}},
      {"an element not an object", R"({"errors":[{"code":"A"},1]})", {}},
      {"a code not a string", R"({"errors":[{"code":"A"},{"code":2}]})", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseErrorCodes(bodyOf(c.body), "application/json"), c.codes);
  }
  const char* body = R"({"errors":[{"code":"Taken","field":"name"}]})";
  hosted::HostedException conflict(hosted::kServiceApplication, "HTTPConflict", nullptr);
  hosted::HostedException bad(hosted::kServiceApplication, "HTTPBadRequest", nullptr);
  EXPECT_EQ(parseConflictCodes(conflict, bodyOf(body), nullptr), Set{"Taken"});
  EXPECT_EQ(parseConflictCodes(bad, bodyOf(body), nullptr), Set{});
  EXPECT_EQ(parseBadFields(bad, bodyOf(body), nullptr), Set{"name"});
  EXPECT_EQ(parseBadFields(conflict, bodyOf(body), nullptr), Set{});
  EXPECT_EQ(parseErrorCodes(bodyOf(body), "text/html"), Set{});
}

const char kId[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

plat::SharedPtr<plat::JsonValue> json(const std::string& text) {
  plat::JsonParser p(text.data(), int(text.size()));
  return p.parseValue(0);
}

TEST(ServerEntry, FromTheDirectorysJson) {
  const std::string id = kId;
  const struct {
    const char* name;
    std::string json;
    const char* error;  // null: read
    const char* serverId;
    std::map<std::string, std::string> data;
  } kCases[] = {
      {"all", R"({"entryId":")" + id + R"(","serverId":"s1","name":"pc","teamId":"t",)"
               R"("serverPrincipal":"p","data":{"a":"1","b":["x","y"],"c":2,"d":[1]}})",
       nullptr, "s1", {{"a", "1"}, {"b", "x,y"}}},
      {"host for serverId", R"({"entryId":")" + id + R"(","host":"h","name":"pc","teamId":"t",)"
                             R"("data":{"a":"1"}})",
       nullptr, "h", {{"a", "1"}}},
      {"neither: no data", R"({"entryId":")" + id + R"(","name":"pc","teamId":"t","data":{"a":"1"}})",
       nullptr, "", {}},
      {"bad identifier", R"({"entryId":"nope","name":"pc","teamId":"t"})", "Invalid identifier text",
       nullptr, {}},
      {"empty identifier", R"({"entryId":"","name":"pc","teamId":"t"})", "Invalid identifier text",
       nullptr, {}},
      {"identifier without dashes",
       R"({"entryId":"0f8fad5bd9cb469fa16570867728950e","name":"pc","teamId":"t"})",
       "Invalid identifier text", nullptr, {}},
      {"no name", R"({"entryId":")" + id + R"(","teamId":"t"})", "not found", nullptr, {}},
      {"name not a string", R"({"entryId":")" + id + R"(","name":1,"teamId":"t"})",
       "Unexpected JSON type", nullptr, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    plat::SharedPtr<plat::JsonValue> v = json(c.json);
    if (c.error) {
      try {
        ServerEntry::fromJson(v->asObject());
        ADD_FAILURE() << "read";
      } catch (const plat::Exception& e) {
        EXPECT_NE(std::string(e.message()).find(c.error), std::string::npos) << e.message();
      }
      continue;
    }
    ServerEntry e = ServerEntry::fromJson(v->asObject());
    EXPECT_EQ(e.serverId, c.serverId);
    EXPECT_EQ(e.name, "pc");
    EXPECT_EQ(e.teamId, "t");
    EXPECT_EQ(e.data, c.data);
  }
}

// The stream form of an entry with count map entries, each count as given.
std::string streamOf(uint32_t count, size_t valueLen = 1, const char* id = kId) {
  rdr::MemOutStream out;
  out.writeU8(uint8_t(strlen(id)));
  out.writeBytes(id, int(strlen(id)));
  out.writeU32(2);
  out.writeBytes("s1", 2);
  out.writeU32(2);
  out.writeBytes("pc", 2);
  out.writeU32(count);
  for (uint32_t i = 0; i < count; i++) {
    char key[16];
    snprintf(key, sizeof key, "k%05u", i);
    out.writeU32(6);
    out.writeBytes(key, 6);
    std::string v(valueLen, 'v');
    out.writeU32(uint32_t(v.size()));
    out.writeBytes(v.data(), int(v.size()));
  }
  return std::string(reinterpret_cast<const char*>(out.data()), size_t(out.length()));
}

TEST(ServerEntry, StreamLimits) {
  const struct {
    const char* name;
    std::string bytes;
    const char* error;  // null: read
  } kCases[] = {
      {"1024 entries", streamOf(1024), nullptr},
      {"1025 entries", streamOf(1025), "readStringMap number of entries outside range: 1025"},
      {"value of 8192", streamOf(1, 8192), nullptr},
      {"value of 8193", streamOf(1, 8193), "String exceeds maximum length"},
      {"bad identifier", streamOf(0, 1, "0f8fad5b-d9cb-469f-a165-70867728950x"),
       "Invalid identifier text"},
      {"cut short", streamOf(3).substr(0, 60), "End of"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    rdr::MemInStream in(c.bytes.data(), int(c.bytes.size()));
    try {
      ServerEntry e = ServerEntry::read(in, "team");
      EXPECT_FALSE(c.error) << "read";
      EXPECT_EQ(e.teamId, "team");
      rdr::MemOutStream out;
      e.write(out);
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.data()), size_t(out.length())) ==
                  c.bytes)
          << "written differently";
    } catch (const plat::Exception& e) {
      ASSERT_TRUE(c.error) << e.message();
      EXPECT_NE(std::string(e.message()).find(c.error), std::string::npos) << e.message();
    }
  }
}

// A blocking stream that hands over at most chunk bytes per refill and
// keeps at most window bytes ahead of the reader, so that reads straddle
// refills.
class TrickleStream : public rdr::InStream {
 public:
  TrickleStream(std::string bytes, int chunk, int window)
      : buf_(std::move(bytes)), chunk_(chunk), window_(window) {
    ptr = end = checkpointPtr = buf_.data();
  }
  uint64_t pos() override { return uint64_t(ptr - buf_.data()); }
  bool overrun(int itemSize) override {
    int need = std::min(itemSize, window_);
    while (end - ptr < need) {
      size_t pending = buf_.size() - size_t(end - buf_.data());
      if (pending == 0) throw rdr::EndOfStream("End of test stream");
      size_t n = std::min({pending, size_t(chunk_), size_t(window_ - (end - ptr))});
      end += n;
    }
    return true;
  }

 private:
  std::string buf_;
  int chunk_;
  int window_;
};

TEST(ServerEntry, StreamReadAcrossRefills) {
  const std::string bytes = streamOf(5, 300);
  rdr::MemInStream whole(bytes.data(), int(bytes.size()));
  const ServerEntry expected = ServerEntry::read(whole, "t");
  for (int chunk : {1, 3, 64})
    for (int window : {1, 7, 4096}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", window " + std::to_string(window));
      TrickleStream in(bytes, chunk, window);
      ServerEntry e = ServerEntry::read(in, "t");
      EXPECT_TRUE(e.entryId == expected.entryId);
      EXPECT_EQ(e.serverId, expected.serverId);
      EXPECT_EQ(e.name, expected.name);
      EXPECT_EQ(e.data, expected.data);
      EXPECT_EQ(in.pos(), bytes.size());
    }
}

TEST(ServerEntry, ALaterRepeatedKeyWinsAndLocalEntries) {
  rdr::MemOutStream out;
  out.writeU8(36);
  out.writeBytes(kId, 36);
  out.writeU32(0);
  out.writeU32(0);
  out.writeU32(2);
  for (const char* v : {"1", "2"}) {
    out.writeU32(1);
    out.writeBytes("k", 1);
    out.writeU32(1);
    out.writeBytes(v, 1);
  }
  rdr::MemInStream in(out.data(), int(out.length()));
  EXPECT_EQ(ServerEntry::read(in, "t").data, (std::map<std::string, std::string>{{"k", "2"}}));

  ServerEntry::Local local{"s1", "pc", 7, 8, "Debian", "Pi", "2.4.1", kId};
  ServerEntry withId = ServerEntry::fromLocal(local, "t");
  EXPECT_EQ(withId.value1, 7);
  EXPECT_EQ(withId.data.size(), 3u);
  local.entryIdText = "none";
  ServerEntry without = ServerEntry::fromLocal(local, "t");
  EXPECT_EQ(without.serverId, "s1");
  EXPECT_EQ(without.value1, 0);
  EXPECT_TRUE(without.data.empty());
}

}  // namespace
}  // namespace hostedremoteaccess
