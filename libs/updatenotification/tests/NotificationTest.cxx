#include "updatenotification/Notification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using updatenotification::Notification;

std::string message(const char* title, const char* payload) {
  return std::string("{\"title\":\"") + title + "\",\"description\":\"d\",\"payload\":" + payload +
         "}";
}

const char* kAction = "[{\"action-type\":0,\"action-data\":\"data\",\"action-url\":\"https://x\"}]";

std::string doc11(const std::string& messages, int type = 1, int level = 1) {
  return "{\"version\":\"1.1\",\"type\":" + std::to_string(type) +
         ",\"level\":" + std::to_string(level) + ",\"messages\":{" + messages + "}}";
}

bool parse(Notification& n, const std::string& body, bool check = false,
           const char* own = "2.4.0") {
  return n.parse(body.data(), int(body.size()), check, own);
}

TEST(NotificationParse, Documents) {
  const std::string en = "\"en\":" + message("E", kAction);
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::vector<std::string> locales;
  };
  const Case cases[] = {
      {"empty body", "", true, {}},
      {"1.1", doc11(en + ",\"de_DE\":" + message("D", kAction)), true, {"de_DE", "en"}},
      {"1.0",
       "{\"version\":\"1.0\",\"type\":1,\"level\":0,\"title\":\"t\",\"description\":\"d\","
       "\"payload\":[{\"action-type\":0,\"action-data\":\"x\"}]}",
       true,
       {"en"}},
      {"version 1.2", "{\"version\":\"1.2\",\"type\":1,\"level\":0}", false, {}},
      {"version 2.0", "{\"version\":\"2.0\",\"type\":1,\"level\":0}", false, {}},
      {"version number", "{\"version\":1,\"type\":1,\"level\":0}", false, {}},
      {"no en", doc11("\"de\":" + message("D", kAction)), false, {}},
      {"1.0 no actions",
       "{\"version\":\"1.0\",\"type\":1,\"level\":0,\"title\":\"t\",\"description\":\"d\","
       "\"payload\":[]}",
       false,
       {}},
      {"no actions", doc11("\"en\":" + message("E", "[]")), false, {}},
      {"type 5", doc11(en, 5), false, {}},
      {"type -1", doc11(en, -1), false, {}},
      {"level 2", doc11(en, 1, 2), false, {}},
      {"action-type 3", doc11("\"en\":" + message("E", "[{\"action-type\":3}]")), false, {}},
      {"only type 1 actions",
       doc11("\"en\":" + message("E", "[{\"action-type\":1}]")),
       true,
       {"en"}},
      {"missing title", doc11("\"en\":{\"description\":\"d\",\"payload\":[]}"), false, {}},
      {"title too long",
       doc11("\"en\":" + message(std::string(16385, 'a').c_str(), kAction)),
       false,
       {}},
      {"title at limit",
       doc11("\"en\":" + message(std::string(16384 - 0, 'a').c_str(), kAction)),
       true,
       {"en"}},
      {"not JSON", "<html>", false, {}},
      {"trailing bytes", doc11(en) + "x", false, {}},
      {"not an object", "[1]", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Notification n;
    EXPECT_EQ(parse(n, c.body), c.ok);
    std::vector<std::string> locales;
    for (const auto& m : n.messages)
      locales.push_back(m.first);
    EXPECT_EQ(locales, c.locales);
  }
}

TEST(NotificationParse, DuplicateLocaleInOneDocument) {
  // The JSON layer refuses two members of one name, so a duplicate can only
  // come as "en" in a 1.1 document repeated; both paths fail.
  Notification n;
  EXPECT_FALSE(
      parse(n, doc11("\"en\":" + message("A", kAction) + ",\"en\":" + message("B", kAction))));
  EXPECT_TRUE(n.empty());
}

TEST(NotificationParse, Version10IsKeptAs11) {
  Notification n;
  ASSERT_TRUE(parse(n,
                    "{\"version\":\"1.0\",\"type\":1,\"level\":0,\"title\":\"T\","
                    "\"description\":\"D\",\"payload\":[{\"action-type\":0,\"action-data\":\"x\"},"
                    "{\"action-type\":2}]}",
                    false, "2.4.0"));
  EXPECT_STREQ(n.version.get(), "1.1");
  EXPECT_STREQ(n.productVersion.get(), "2.4.0");
  const auto& m = n.messages.at("en");
  ASSERT_EQ(m.actions.size(), 1u);
  EXPECT_STREQ(m.actions[0].data.get(), "x");
  EXPECT_TRUE(m.actions[0].address.isNull());
  EXPECT_STREQ(n.toJson().get(),
               "{\n  \"version\":\"1.1\",\n  \"type\":1,\n  \"level\":0,\n"
               "  \"product-version\":\"2.4.0\",\n  \"messages\":{\n    \"en\":{\n"
               "      \"title\":\"T\",\n      \"description\":\"D\",\n      \"payload\":[\n"
               "        {\n          \"action-type\":0,\n          \"action-data\":\"x\"\n"
               "        }\n      ]\n    }\n  }\n}");
}

TEST(NotificationParse, StoredCopyRoundTrip) {
  Notification n;
  ASSERT_TRUE(parse(
      n, doc11("\"pt\":" + message("P", kAction) + ",\"en\":" + message("E\\u00e9\\n", kAction))));
  plat::String text = n.toJson();
  Notification back;
  ASSERT_TRUE(parse(back, text.str(), true, "2.4.0"));
  EXPECT_STREQ(back.toJson().get(), text.get());
  EXPECT_STREQ(back.messages.at("en").title.get(), "E\xc3\xa9\n");
  EXPECT_STREQ(back.messages.at("en").actions[0].address.get(), "https://x");
}

TEST(NotificationParse, ProductVersionRule) {
  Notification stored;
  ASSERT_TRUE(parse(stored, doc11("\"en\":" + message("E", kAction)), false, "2.4.0"));
  std::string text = stored.toJson().str();
  struct Case {
    const char* own;  // the product's version text
    bool ok;
  };
  const Case cases[] = {
      {"2.4.0", true},  {"2.4", true},    {"2.4dev", true}, {"2.4.0dev17", true},
      {"2.5.0", false}, {"2.4.1", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    Notification n;
    std::string own = updatenotification::productVersionOf(c.own);
    EXPECT_EQ(parse(n, text, true, own.c_str()), c.ok);
    EXPECT_EQ(n.empty(), !c.ok);
  }
  // A service answer is not checked, and carries the product's version.
  Notification answer;
  EXPECT_TRUE(parse(answer, doc11("\"en\":" + message("E", kAction)), false, "9.9"));
  EXPECT_STREQ(answer.productVersion.get(), "9.9");
  // A stored copy needs the member.
  EXPECT_FALSE(parse(answer, doc11("\"en\":" + message("E", kAction)), true, "9.9"));
}

TEST(NotificationVersions, CompareAndCut) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  const Case cases[] = {
      {"2.4", "2.4.0", 0}, {"2.9", "2.10", -1}, {"3", "2.99", 1},     {"", "0", 0},
      {"2.4.1", "2.4", 1}, {"2.x", "2.0", 0},   {"1..2", "1.0.2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    int r = updatenotification::compareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
  EXPECT_EQ(updatenotification::productVersionOf("2.4.1dev3"), "2.4.1");
  EXPECT_EQ(updatenotification::productVersionOf("2.4.1 (r37)"), "2.4.1");
}

TEST(NotificationFind, ByLocale) {
  struct Case {
    const char* locale;
    std::vector<const char*> present;  // besides "en"
    const char* chosen;                // title
  };
  const Case cases[] = {
      {"pt_BR.UTF-8", {"pt"}, "pt"},
      {"pt_BR.UTF-8", {"pt", "pt-BR"}, "pt-BR"},
      {"pt_BR.UTF-8", {"pt", "pt-BR", "pt_BR"}, "pt_BR"},
      {"de", {"de_DE"}, "de_DE"},
      {"de_AT", {"de_DE"}, "en"},
      {"de_AT", {"de"}, "de"},
      {"", {"de"}, "en"},
      {nullptr, {"de"}, "en"},
      {"fr_CA:de", {"de", "fr_FR"}, "de"},
      {"xx", {"de"}, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale ? c.locale : "(none)");
    std::string messages = "\"en\":" + message("en", kAction);
    for (const char* l : c.present)
      messages += std::string(",\"") + l + "\":" + message(l, kAction);
    Notification n;
    ASSERT_TRUE(parse(n, doc11(messages)));
    const updatenotification::NotificationMessage* m = n.findMessage(c.locale);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->title.get(), c.chosen);
  }
  Notification none;
  EXPECT_EQ(none.findMessage("en"), nullptr);
}

TEST(NotificationCut, Utf8Boundary) {
  struct Case {
    std::string text;
    size_t max, expected;
  };
  const Case cases[] = {
      {std::string(300, 'a'), 255, 255},
      {std::string(254, 'a') + "\xc3\xa9", 255, 254},
      {std::string(253, 'a') + "\xe2\x82\xac", 255, 253},
      {std::string(252, 'a') + "\xe2\x82\xac" + "b", 255, 255},
      {"short", 255, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(updatenotification::utf8PrefixLength(c.text.c_str(), c.max), c.expected);
  }
}

}  // namespace
