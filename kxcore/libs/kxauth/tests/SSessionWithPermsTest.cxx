// Sessions with permissions, their transfer form, and the framework's
// built-in texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxauth/AuthDenied.h"
#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxauth/TooManySecFail.h"
#include "kxauth/kxauthMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "rdr/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace kxauth {
namespace {

std::string written(SSessionWithPerms& s) {
  rdr::MemOutStream os;
  s.writeTo(os);
  return std::string(os.data(), size_t(os.length()));
}

TEST(SSessionWithPerms, AccessNeedsAGrantedLetter) {
  struct Case {
    const char* text;
    bool access;
    uint32_t audio;
  };
  const Case cases[] = {
      {"", false, Permissions::kUnset},
      {"s", true, Permissions::kUnset},
      {"sl", true, Permissions::kGranted},
      {"!sl", false, Permissions::kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SSessionWithPerms s;
    s.permissions.parse(c.text);
    EXPECT_EQ(s.grantsAccess(), c.access);
    EXPECT_EQ(s.audioPermission(), c.audio);
  }
}

TEST(SSessionWithPerms, AnonymousSessionsAndMerging) {
  loc::LocaleSetter english("en_US");
  std::unique_ptr<SSession> a(SSessionAnonFactory::instance().create("None"));
  auto& anon = static_cast<SSessionWithPerms&>(*a);
  EXPECT_TRUE(anon.name.empty());
  EXPECT_FALSE(anon.name.isNull());
  ASSERT_EQ(anon.texts.size(), 1u);
  EXPECT_STREQ(anon.texts[0].get(), "None");
  EXPECT_STREQ(anon.permissions.toString(), "d");
  EXPECT_STREQ(anon.displayName(), "(anonymous)");

  SSessionWithPerms b;
  b.name = plat::String("bob");
  b.texts.emplace_back("SystemAuth");
  b.permissions.parse("kp");
  anon.merge(b);
  EXPECT_STREQ(anon.name.get(), "bob");
  ASSERT_EQ(anon.texts.size(), 2u);
  EXPECT_STREQ(anon.texts[1].get(), "SystemAuth");
  EXPECT_TRUE(anon.permissions.granted('k') && anon.permissions.granted('p'));
  EXPECT_FALSE(anon.permissions.granted('s'));
  EXPECT_STREQ(anon.permissions.toString(), "kp");
  EXPECT_TRUE(b.merged);
  EXPECT_STREQ(anon.displayName(), "bob");

  SSessionWithPerms alice;
  alice.name = plat::String("alice");
  alice.merge(b);
  EXPECT_STREQ(alice.name.get(), "alice");
}

TEST(SSessionWithPerms, TransferForm) {
  SSessionWithPerms s;
  s.name = plat::String("bob");
  s.permissions.parse("d");
  s.texts.emplace_back("SystemAuth");
  const std::string expected = std::string("\0\0\0\3bob\1d\0\1\x0a", 12) + "SystemAuth";
  EXPECT_EQ(written(s), expected);

  SSessionWithPerms back;
  back.texts.emplace_back("old");
  rdr::MemInStream in(expected.data(), int(expected.size()));
  back.readFrom(in);
  EXPECT_STREQ(back.name.get(), "bob");
  EXPECT_STREQ(back.permissions.toString(), "d");
  EXPECT_FALSE(back.guest);
  ASSERT_EQ(back.texts.size(), 2u);
  EXPECT_STREQ(back.texts[1].get(), "SystemAuth");
}

TEST(SSessionWithPerms, ReadingChecksLengthsAndRepairsTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // null: read
    const char* user;
    bool guest;
  };
  auto form = [](uint32_t nameLen, const std::string& name, const std::string& perms,
                 uint8_t guest) {
    std::string b;
    for (int i = 3; i >= 0; i--)
      b += char(nameLen >> (8 * i));
    return b + name + char(perms.size()) + perms + char(guest) + std::string(1, '\1') +
           std::string("\2\xff", 2) + "x";
  };
  const Case cases[] = {
      {"1024 bytes of name", form(1024, std::string(1024, 'n'), "d", 0), nullptr, nullptr, false},
      {"1025 bytes of name", form(1025, std::string(1025, 'n'), "d", 0),
       "String exceeds maximum length", nullptr, false},
      {"bad permissions", form(3, "bob", "dK", 0), "Invalid permissions string: dK", nullptr,
       false},
      {"guest byte 7",
       form(3,
            "b\xff"
            "b",
            "v", 7),
       nullptr,
       "b\xef\xbf\xbd"
       "b",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSessionWithPerms s;
    rdr::MemInStream in(c.bytes.data(), int(c.bytes.size()));
    if (c.error) {
      try {
        s.readFrom(in);
        ADD_FAILURE() << "no exception";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), c.error);
      }
      continue;
    }
    s.readFrom(in);
    if (c.user) {
      EXPECT_STREQ(s.name.get(), c.user);
    }
    EXPECT_EQ(s.guest, c.guest);
    ASSERT_EQ(s.texts.size(), 1u);
    EXPECT_STREQ(s.texts[0].get(), "\xef\xbf\xbdx");
  }
}

// The form carries at most 1024 bytes of name and 255 texts: a session it
// cannot carry whole is refused instead of being cut or miscounted.
TEST(SSessionWithPerms, SessionsTheFormCannotCarryAreRefused) {
  struct Case {
    const char* name;
    std::string user;
    int texts;
    bool refused;
  };
  const Case cases[] = {
      {"name of 1024 bytes", std::string(1024, 'u'), 1, false},
      {"name of 1025 bytes", std::string(1025, 'u'), 1, true},
      {"255 texts", "bob", 255, false},
      {"256 texts", "bob", 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSessionWithPerms s;
    s.name = plat::String(c.user.c_str());
    s.permissions.parse("d");
    for (int i = 0; i < c.texts; i++)
      s.texts.emplace_back("t");
    if (c.refused) {
      EXPECT_THROW(written(s), plat::Exception);
      continue;
    }
    std::string bytes = written(s);
    SSessionWithPerms back;
    rdr::MemInStream in(bytes.data(), int(bytes.size()));
    back.readFrom(in);
    EXPECT_EQ(std::string(back.name.str()), c.user);
    EXPECT_EQ(back.texts.size(), size_t(c.texts));
    EXPECT_EQ(in.nUnread(), 0);
  }
}

TEST(SSessionWithPerms, LongTextsAreCutButRightsAreKept) {
  SSessionWithPerms s;
  s.name = plat::String("bob");
  // 300 bytes of given text that end by denying s.
  const std::string perms = std::string(297, 'k') + "!sc";
  s.permissions.parse(perms.c_str());
  s.texts.emplace_back(std::string(300, 't').c_str());
  std::string bytes = written(s);
  SSessionWithPerms back;
  rdr::MemInStream in(bytes.data(), int(bytes.size()));
  back.readFrom(in);
  EXPECT_TRUE(back.permissions.equalValues(s.permissions));
  EXPECT_STREQ(back.permissions.toString(), "k!cs");
  ASSERT_EQ(back.texts.size(), 1u);
  EXPECT_EQ(back.texts[0].length(), 255);
}

TEST(SSessionWithPerms, SetPermissionsAlwaysTellsTheCallback) {
  struct Recorder : SSessionWithPerms::Callback {
    void permissionsChanged(SSessionWithPerms& s, const Permissions& previous) override {
      calls++;
      before = previous.toString();
      after = s.permissions.toString();
    }
    int calls = 0;
    std::string before, after;
  } recorder;
  SSessionWithPerms s;
  s.permissions.parse("kp");
  s.setPermissions(Permissions("kp"));  // no callback yet
  s.callback = &recorder;
  s.setPermissions(Permissions("kp"));
  EXPECT_EQ(recorder.calls, 1);
  EXPECT_EQ(recorder.before, "kp");
  s.setPermissions(Permissions("v"));
  EXPECT_EQ(recorder.calls, 2);
  EXPECT_EQ(recorder.before, "kp");
  EXPECT_EQ(recorder.after, "v");
}

TEST(KxauthMessages, EveryKeyInFiveLanguages) {
  registerMessages();
  EXPECT_EQ(registerMessages(), 0);  // only the first call registers
  EXPECT_EQ(messageTable().size(), 21u);
  for (const MessageEntry& m : messageTable()) {
    SCOPED_TRACE(m.key);
    EXPECT_EQ(std::string(m.key).rfind("kxauth_", 0), 0u);
    for (const char* text : {m.de, m.es, m.fr, m.en, m.pt})
      EXPECT_TRUE(text && *text);
  }
  struct Case {
    const char* locale;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"en_US", "kxauth_bad_userpasswd",
       "Either the username was not recognised, or the password was incorrect"},
      {"en_US", "kxauth_no_auth_methods_initial",
       "Kovalt Server has no authentication schemes configured.  Please check Kovalt Server "
       "configuration and try again."},
      {"en_US", "kxauth_anonymous_session", "(anonymous)"},
      {"de_DE", "kxauth_error_access_denied", "Zugriff verweigert"},
      {"fr_FR", "kxauth_permissions_desc_noaccess", "Aucun accès"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    loc::LocaleSetter locale(c.locale);
    EXPECT_STREQ(loc::translate(c.key), c.text);
  }
}

TEST(KxauthRefusals, TypeWordsAndCodes) {
  struct Case {
    rfb::ConnClose close;
    const char* type;
  };
  const Case cases[] = {
      {AuthFailure("f"), "AuthFailure"},
      {AuthError("e"), "AuthError"},
      {AuthDenied("d"), "AuthDenied"},
      {TooManySecFail("t"), "TooManySecFail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_STREQ(c.close.type(), c.type);
    EXPECT_EQ(c.close.code(), 13);
  }
  Permissions::ParseException e("K");
  EXPECT_STREQ(e.message(), "Invalid permissions string: K");
  EXPECT_STREQ(e.type(), "PermissionsParse");
}

}  // namespace
}  // namespace kxauth
