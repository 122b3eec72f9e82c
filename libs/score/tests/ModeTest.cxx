#include "score/Mode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "os/HostName.h"
#include "os/SystemRoot.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "score/ConnInfo.h"
#include "score/DesktopOwner.h"
#include "score/SystemInfo.h"
#include "score/scoreMessages.h"

namespace {

// First in this program: nothing has set the owner yet.
TEST(DesktopOwner, UnknownUntilSetAndMinusOneStaysUnknown) {
  EXPECT_FALSE(score::isDesktopUidSet());
  EXPECT_FALSE(score::hasDesktopUid());
  EXPECT_EQ(score::getDesktopUid(), -1);
  score::setDesktopUid(-1);
  EXPECT_TRUE(score::isDesktopUidSet());
  EXPECT_FALSE(score::hasDesktopUid());
  score::setDesktopUid(1000);
  EXPECT_TRUE(score::hasDesktopUid());
  EXPECT_EQ(score::getDesktopUid(), 1000);
}

TEST(Mode, NamesAndParsing) {
  struct Case {
    const char* text;
    int mode;  // -1: not a mode name
  };
  const Case cases[] = {{"user", 0},    {"service", 1}, {"virtual", 2}, {"VIRTUAL", 2},
                        {"Service", 1}, {"", -1},       {"users", -1},  {"servic", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(score::isModeName(c.text), c.mode >= 0);
    if (c.mode >= 0) {
      EXPECT_EQ(score::parseMode(c.text), c.mode);
    } else {
      try {
        score::parseMode(c.text);
        ADD_FAILURE() << "parsed";
      } catch (const plat::Exception& e) {
        EXPECT_STREQ(e.message(), "Bad mode name");
      }
    }
  }
  EXPECT_EQ(score::getMode(), 0);
  EXPECT_STREQ(score::getModeName(), "user");
  score::setMode(2);
  EXPECT_STREQ(score::getModeName(), "virtual");
  score::setMode(1);
  EXPECT_STREQ(score::getModeName(), "service");
  score::setMode(0);
}

TEST(Mode, DisplayNamesInEveryLanguage) {
  struct Case {
    const char* locale;
    int mode;
    const char* text;
  };
  const Case cases[] = {
      {"en_US", 0, "User Mode"},        {"en_US", 1, "Service Mode"},
      {"en_US", 2, "Virtual Mode"},     {"en_US", 7, "User Mode"},
      {"de_DE", 1, "Dienstmodus"},      {"es_ES", 2, "Modo virtual"},
      {"fr_FR", 0, "Mode utilisateur"}, {"pt_BR", 1, "Modo de serviço"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.mode));
    loc::LocaleSetter setter(c.locale);
    EXPECT_STREQ(score::getModeDisplayName(c.mode), c.text);
  }
}

TEST(ScoreTexts, TwelveKeysInFiveLanguages) {
  const char* const keys[] = {"score_connectioninfo_adminuser",
                              "score_connectioninfo_anonymoususer",
                              "score_connectioninfo_guestuser",
                              "score_connectioninfo_inputonlyuser",
                              "score_connectioninfo_standarduser",
                              "score_connectioninfo_viewonlyuser",
                              "score_mode_service",
                              "score_mode_user",
                              "score_mode_virtual",
                              "score_param_desktopname",
                              "score_sfeature_need_admin",
                              "score_sfeature_runinstead"};
  const char* const locales[] = {"de_DE", "es_ES", "fr_FR", "pt_BR"};
  for (const char* key : keys) {
    // The format is looked up raw, as its user does.
    const bool raw = std::string(key) == "score_sfeature_runinstead";
    std::string english;
    {
      loc::LocaleSetter setter("en_US");
      english = loc::translate(key, nullptr, 0, raw);
    }
    for (const char* locale : locales) {
      SCOPED_TRACE(std::string(key) + " " + locale);
      loc::LocaleSetter setter(locale);
      const char* text = loc::findTranslation(key, raw);
      ASSERT_TRUE(text);
      // Only the product word may read the same in another language.
      if (std::string(key) != "score_connectioninfo_guestuser") {
        EXPECT_NE(english, text);
      }
    }
  }
  loc::LocaleSetter setter("en_US");
  EXPECT_STREQ(loc::translate("score_sfeature_need_admin"),
               "Administrator privileges are required for this operation.");
  EXPECT_STREQ(loc::translate("score_sfeature_runinstead", nullptr, 0, true), "Run '%S' instead.");
  int calls = score::registerMessages();
  EXPECT_EQ(score::registerMessages(), calls + 1);
}

score::ConnInfo sample() {
  score::ConnInfo i;
  i.userName.assign("alice");
  i.displayName.assign("Alice's laptop");
  i.peerEndpoint.assign("192.0.2.7::51234");
  i.myEndpoint.assign("192.0.2.1::5900");
  i.permissions.assign("skp");
  i.userKind.assign("System");
  return i;
}

std::string wire(const score::ConnInfo& i) {
  rdr::MemOutStream out;
  i.write(out);
  return std::string(out.data(), size_t(out.length()));
}

TEST(ConnInfo, WireFormAndReadsAtEverySplit) {
  const std::string bytes = wire(sample());
  EXPECT_EQ(bytes, std::string("\x05"
                               "alice"
                               "\x0e"
                               "Alice's laptop"
                               "\x10"
                               "192.0.2.7::51234"
                               "\x0f"
                               "192.0.2.1::5900"
                               "\x03"
                               "skp"
                               "\x06"
                               "System"));
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    SCOPED_TRACE(cut);
    score::ConnInfo old = sample();
    old.userName.assign("previous");
    rdr::MemInStream in(bytes.data(), int(cut));
    EXPECT_THROW(old.read(in), rdr::EndOfStream);
    EXPECT_STREQ(old.userName.str(), "previous");  // a short record replaces nothing
  }
  score::ConnInfo back;
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  back.read(in);
  EXPECT_EQ(wire(back), bytes);

  score::ConnInfo longName = sample();
  longName.userName.assign(std::string(300, 'u').c_str());
  const std::string cut = wire(longName);
  EXPECT_EQ(uint8_t(cut[0]), 255);
  EXPECT_EQ(cut.substr(1, 255), std::string(255, 'u'));
}

TEST(ConnInfo, ListRemovesTheFirstRecordOfTheSameConnection) {
  score::ConnInfoList list;
  score::ConnInfo a = sample(), b = sample(), c = sample(), none;
  b.myEndpoint.assign("192.0.2.1::5901");
  c.userName.assign("carol");
  list.push_back(a);
  list.push_back(b);
  list.push_back(c);  // the same connection as a
  list.push_back(none);
  score::ConnInfo probe;
  probe.peerEndpoint.assign("192.0.2.7::51234");
  probe.myEndpoint.assign("192.0.2.1::5900");
  EXPECT_EQ(list.remove(probe), 0);
  EXPECT_EQ(list.remove(probe), 1);  // then c, now second
  EXPECT_STREQ(list[0].myEndpoint.str(), "192.0.2.1::5901");
  EXPECT_EQ(list.remove(probe), -1);
  // Two absent endpoints are equal; an empty one is not absent.
  score::ConnInfo empty;
  empty.peerEndpoint.assign("");
  EXPECT_EQ(list.remove(empty), -1);
  EXPECT_EQ(list.remove(score::ConnInfo()), 1);
  EXPECT_EQ(list.size(), 1u);
}

TEST(ConnInfo, LocalisedUserForEveryKind) {
  struct Case {
    const char* kind;  // null: none
    const char* user;
    const char* shown;
  };
  const Case cases[] = {
      {nullptr, "alice", "alice"},
      {"System", "alice", "alice"},
      {"System", "*", "All users"},
      {"Admin", "alice", "Administrative user"},
      {"ViewOnly", "alice", "View-only user"},
      {"InputOnly", "alice", "Input-only user"},
      {"Standard", "alice", "Standard user"},
      {"Guest", "alice", "ZEL guest user"},
      {"Anonymous", "alice", "Anonymous user"},
      {"admin", "alice", "alice"},  // kinds compare case-sensitively
      {"Other", "alice", "alice"},
  };
  loc::LocaleSetter setter("en_US");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind ? c.kind : "(none)");
    score::ConnInfo i;
    i.userName.assign(c.user);
    if (c.kind) i.userKind.assign(c.kind);
    EXPECT_STREQ(score::getConnInfoLocUser(i).str(), c.shown);
  }
  loc::LocaleSetter german("de_DE");
  score::ConnInfo g;
  g.userName.assign("x");
  g.userKind.assign("Guest");
  EXPECT_STREQ(score::getConnInfoLocUser(g).str(), "ZEL-Gastbenutzer");
}

TEST(SystemInfo, LinesFromTheFacts) {
  struct Case {
    const char* name;
    const char* distribution;
    const char* machine;
    const char* systemLocale;
    const char* language;
    const char* text;
  };
  const Case cases[] = {
      {"everything", "Debian GNU/Linux 12", "Raspberry Pi 5", "de_DE", "de_DE",
       "Debian GNU/Linux 12 (Linux 6.1.0) on 6.1.0-18-arm64\n- Hostname: host1\n"
       "- Machine: Raspberry Pi 5\n- System locale: 'de_DE'"},
      {"no distribution, no machine", nullptr, nullptr, "en_GB", "en_GB",
       "Linux 6.1.0 on 6.1.0-18-arm64\n- Hostname: host1\n- System locale: 'en_GB'"},
      {"other language chosen", nullptr, nullptr, "en_GB", "fr_FR",
       "Linux 6.1.0 on 6.1.0-18-arm64\n- Hostname: host1\n- System locale: 'en_GB'\n"
       "- Preferred locale: 'fr_FR'"},
      {"no system locale", nullptr, nullptr, nullptr, "en_US",
       "Linux 6.1.0 on 6.1.0-18-arm64\n- Hostname: host1\n- System locale: 'C'\n"
       "- Preferred locale: 'en_US'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    score::SystemFacts f;
    f.distribution.assign(c.distribution);
    f.osName.assign("Linux 6.1.0");
    f.kernelRelease.assign("6.1.0-18-arm64");
    f.hostName.assign("host1");
    f.machine.assign(c.machine);
    f.systemLocale.assign(c.systemLocale);
    f.textLanguage.assign(c.language);
    plat::DString text;
    score::appendSystemInfo(text, f);
    EXPECT_STREQ(text.str(), c.text);
  }
}

// A system root with what a test puts in it.
class FixtureRoot {
 public:
  FixtureRoot() {
    char tmpl[] = "/tmp/score-rootXXXXXX";
    path_ = mkdtemp(tmpl);
    os::setSystemRoot(path_.c_str());
  }
  ~FixtureRoot() {
    os::setSystemRoot(nullptr);
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path_;
  }
  void write(const std::string& rel, const std::string& content) {
    std::string dir = path_;
    for (size_t pos = 1; (pos = rel.find('/', pos)) != std::string::npos; pos++)
      mkdir((path_ + rel.substr(0, pos)).c_str(), 0755);
    std::ofstream(path_ + rel) << content;
  }

 private:
  std::string path_;
};

TEST(SystemInfo, ReadsTheHostUnderTheSystemRoot) {
  struct Case {
    const char* name;
    const char* osRelease;  // /etc/os-release, or null
    const char* model;      // /proc/device-tree/model, or null
    const char* first;      // expected start of the text
    const char* machineLine;
  };
  const Case cases[] = {
      {"distribution and machine", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Raspberry Pi 4 Model B Rev 1.4", "Debian GNU/Linux 12 (Linux ",
       "- Machine: Raspberry Pi 4 Model B Rev 1.4\n"},
      {"neither", nullptr, nullptr, "Linux ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureRoot root;
    if (c.osRelease) root.write("/etc/os-release", c.osRelease);
    if (c.model) root.write("/proc/device-tree/model", c.model);
    plat::DString text;
    score::appendSystemInfo(text);
    std::string s = text.str();
    EXPECT_EQ(s.rfind(c.first, 0), 0u) << s;
    EXPECT_NE(s.find(" on "), std::string::npos) << s;
    EXPECT_NE(s.find("- Hostname: " + std::string(os::getHostName().str()) + "\n"),
              std::string::npos)
        << s;
    if (c.machineLine) {
      EXPECT_NE(s.find(c.machineLine), std::string::npos) << s;
    } else {
      EXPECT_EQ(s.find("- Machine:"), std::string::npos) << s;
    }
    EXPECT_NE(s.find("- System locale: '"), std::string::npos) << s;
    EXPECT_NE(s.back(), '\n');
  }
}

}  // namespace
