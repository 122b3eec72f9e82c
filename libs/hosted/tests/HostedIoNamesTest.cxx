// How cloud connections are named and numbered, and the texts that describe
// them in the five languages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hosted/HostedIo.h"
#include "hosted/hostedIoMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/utf8.h"

namespace hosted {
namespace {

TEST(HostedIoNames, EndpointNameForms) {
  struct Case {
    const char* principal;
    const char* label;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {"alice@example.com", nullptr, -1, "[zelcloud:alice%40example.com]"},
      {"alice@example.com", nullptr, 2, "[zelcloud:alice%40example.com]:2"},
      {"a/b:c[d]%e", nullptr, 0, "[zelcloud:a%2Fb%3Ac%5Bd%5D%25e]"},
      {nullptr, nullptr, 1, "[zelcloud:]:1"},
      // A label wins over the principal, and is escaped the same way.
      {"alice@example.com", "Alice's PC", -1, "[Alice's PC]"},
      {nullptr, "x]:1", 3, "[x%5D%3A1]:3"},
      {nullptr, "Büro", -1, "[Büro]"},
      {nullptr, "", -1, "[]"},
      // A numeric address stands as itself, in its normal form.
      {nullptr, "192.0.2.7", -1, "192.0.2.7"},
      {nullptr, "192.0.2.7", 2, "192.0.2.7:2"},
      {nullptr, "2001:DB8:0::7", 1, "[2001:db8::7]:1"},
      {nullptr, "::1", -1, "[::1]"},
      // Only full numeric forms count: no name lookup, and no shorthand
      // that would turn a label into an address.
      {nullptr, "127.1", -1, "[127.1]"},
      {nullptr, "42", -1, "[42]"},
      {nullptr, "localhost", -1, "[localhost]"},
      {nullptr, " 192.0.2.7", -1, "[ 192.0.2.7]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.principal ? c.principal : "(none)") + " / " +
                 (c.label ? c.label : "(none)") + " / " + std::to_string(c.number));
    EXPECT_STREQ(HostedIo::makeEndpointName(c.principal, c.label, c.number).get(), c.name);
  }
  EXPECT_STREQ(HostedIo::labelEndpointName("srv").get(), "[srv]");
  EXPECT_STREQ(HostedIo::firstLabelEndpointName("srv").get(), "[srv]:1");
  EXPECT_STREQ(HostedIo::firstLabelEndpointName("10.0.0.1").get(), "10.0.0.1:1");
}

// The numbering is process-wide: each test uses texts of its own.
TEST(HostedIoNames, ConcurrentConnectionsOfOneViewerAreNumbered) {
  const plat::String peer = HostedIo::makeEndpointName("viewer@example.com", "Laptop", -1);
  const plat::String own = HostedIo::makeEndpointName("server@example.com", nullptr, -1);
  const int first = HostedIo::registerEndpointPair(peer, own);
  const int second = HostedIo::registerEndpointPair(peer, own);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_STREQ(HostedIo::makeEndpointName("viewer@example.com", "Laptop", first).get(),
               "[Laptop]:1");
  EXPECT_STREQ(HostedIo::makeEndpointName("viewer@example.com", "Laptop", second).get(),
               "[Laptop]:2");

  // The same viewer to another server, and another viewer to this one,
  // count on their own.
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, "[zelcloud:other]"), 1);
  EXPECT_EQ(HostedIo::registerEndpointPair("[Desktop]", own), 1);

  // The first one ends: the next connection takes its number again.
  HostedIo::unregisterEndpointPair(peer, own, first);
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, own), 1);
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, own), 3);

  // A connection that never had a peer gives back (none, none, -1): not
  // there, nothing changes. Nor does a number the pair does not hold.
  HostedIo::unregisterEndpointPair(nullptr, nullptr, -1);
  HostedIo::unregisterEndpointPair(peer, own, 7);
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, own), 4);

  // Only the first equal entry goes; the others keep their numbers.
  HostedIo::unregisterEndpointPair(peer, own, 2);
  HostedIo::unregisterEndpointPair(peer, own, 2);
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, own), 2);
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, own), 5);
}

TEST(HostedIoNames, NoneEqualsNoneInTheNumbering) {
  EXPECT_EQ(HostedIo::registerEndpointPair(nullptr, "[zelcloud:none-test]"), 1);
  EXPECT_EQ(HostedIo::registerEndpointPair(nullptr, "[zelcloud:none-test]"), 2);
  // An empty text is not none.
  EXPECT_EQ(HostedIo::registerEndpointPair("", "[zelcloud:none-test]"), 1);
  HostedIo::unregisterEndpointPair(nullptr, "[zelcloud:none-test]", 1);
  EXPECT_EQ(HostedIo::registerEndpointPair(nullptr, "[zelcloud:none-test]"), 1);
}

// Many connections come and go: a number is never held twice, and the
// smallest free one is given.
TEST(HostedIoNames, NumbersStaySmallestFreeUnderChurn) {
  const char* peer = "[churn-peer]";
  const char* own = "[churn-own]";
  std::set<int> held;
  unsigned seed = 12345;
  for (int step = 0; step < 1000; step++) {
    seed = seed * 1103515245u + 12345u;
    if (!held.empty() && (seed >> 16) % 3 == 0) {
      auto it = held.begin();
      std::advance(it, (seed >> 8) % held.size());
      HostedIo::unregisterEndpointPair(peer, own, *it);
      held.erase(it);
      continue;
    }
    int expected = 1;
    while (held.count(expected))
      expected++;
    const int n = HostedIo::registerEndpointPair(peer, own);
    ASSERT_EQ(n, expected) << "step " << step;
    held.insert(n);
  }
  for (int n : held)
    HostedIo::unregisterEndpointPair(peer, own, n);
  EXPECT_EQ(HostedIo::registerEndpointPair(peer, own), 1);
}

struct Language {
  const char* locale;
  const char* loc::BuiltInText::*text;
};
const Language kLanguages[] = {{"de_DE", &loc::BuiltInText::de},
                               {"es_ES", &loc::BuiltInText::es},
                               {"fr_FR", &loc::BuiltInText::fr},
                               {"en_US", &loc::BuiltInText::en},
                               {"pt_BR", &loc::BuiltInText::pt}};

// The conversions of a localised format ("%S", "%2$S"), or "bad" when a
// '%' starts none that loc::format takes. "%%" is a literal.
std::vector<std::string> conversions(const char* text) {
  std::vector<std::string> out;
  for (const char* p = text; (p = strchr(p, '%')) != nullptr;) {
    const char* start = p++;
    if (*p == '%') {
      p++;
      continue;
    }
    const char* q = p;
    while (*q >= '0' && *q <= '9')
      q++;
    if (*q == '$' && q > p) p = q + 1;
    if (*p != 'S' && *p != 'D' && *p != 'X') return {"bad"};
    out.emplace_back(start, p + 1);
    p++;
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct TextRow {
  const char* key;
  const char* en;
  const char* de;
  const char* es;
  const char* fr;
  const char* pt;
};
const TextRow kTexts[] = {
    {"hosted_iodirect", "Cloud connection to %S", "Cloud-Verbindung zu %S",
     "Conexión en la nube con %S", "Connexion cloud à %S", "Conexão em nuvem com %S"},
    {"hosted_iodirect_displayname", "%1$S (from %2$S)", "%1$S (von %2$S)", "%1$S (desde %2$S)",
     "%1$S (depuis %2$S)", "%1$S (a partir de %2$S)"},
    {"hosted_iounknown", "Cloud connection", "Cloud-Verbindung", "Conexión en la nube",
     "Connexion cloud", "Conexão em nuvem"},
    {"hosted_ioviarelay", "Cloud connection relayed via %S",
     "Cloud-Verbindung über %S weitergeleitet", "Conexión en la nube retransmitida a través de %S",
     "Connexion cloud relayée via %S", "Conexão em nuvem retransmitida via %S"},
    {"hosted_ioviarelay_displayname", "%1$S (relayed via %2$S)", "%1$S (weitergeleitet über %2$S)",
     "%1$S (retransmitida a través de %2$S)", "%1$S (relayée via %2$S)",
     "%1$S (retransmitida via %2$S)"},
    {"hosted_ioviarelayto", "Cloud connection relayed via %1$S to %2$S",
     "Cloud-Verbindung über %1$S zu %2$S weitergeleitet",
     "Conexión en la nube retransmitida a través de %1$S con %2$S",
     "Connexion cloud relayée via %1$S à %2$S", "Conexão em nuvem retransmitida via %1$S com %2$S"},
    {"hosted_ioviarelayto_displayname", "%1$S (relayed via %2$S to %3$S)",
     "%1$S (weitergeleitet über %2$S zu %3$S)", "%1$S (retransmitida a través de %2$S con %3$S)",
     "%1$S (relayée via %2$S vers %3$S)", "%1$S (retransmitida via %2$S com %3$S)"},
};

TEST(HostedIoTexts, TableHoldsEachTextInFiveLanguages) {
  auto table = ioMessageTable();
  ASSERT_EQ(table.size(), std::size(kTexts));
  for (size_t i = 0; i < table.size(); i++) {
    const loc::BuiltInText& row = table[i];
    const TextRow& want = kTexts[i];
    SCOPED_TRACE(want.key);
    EXPECT_STREQ(row.key, want.key);
    if (i > 0) {
      EXPECT_LT(strcmp(table[i - 1].key, row.key), 0) << "out of byte order";
    }
    EXPECT_STREQ(row.en, want.en);
    EXPECT_STREQ(row.de, want.de);
    EXPECT_STREQ(row.es, want.es);
    EXPECT_STREQ(row.fr, want.fr);
    EXPECT_STREQ(row.pt, want.pt);
    const std::vector<std::string> english = conversions(row.en);
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(language.locale);
      const char* text = row.*language.text;
      ASSERT_TRUE(text);
      EXPECT_TRUE(plat::isValidUtf8(text));
      EXPECT_NE(conversions(text), std::vector<std::string>{"bad"}) << text;
      EXPECT_EQ(conversions(text), english) << text;
    }
  }
}

// Registered at start-up, once however often asked; each key resolves in
// every language, and another language falls back to English.
TEST(HostedIoTexts, RegisteredOnceAndFoundInEveryLanguage) {
  const int before = registerIoMessages();
  EXPECT_GE(before, 2);  // the connection's initialiser, then this call
  EXPECT_EQ(registerIoMessages(), before + 1);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const loc::BuiltInText& row : ioMessageTable()) {
      SCOPED_TRACE(row.key);
      EXPECT_STREQ(loc::findTranslation(row.key, strchr(row.en, '%') != nullptr),
                   row.*language.text);
    }
  }
  loc::LocaleSetter italian("it_IT");
  for (const loc::BuiltInText& row : ioMessageTable())
    EXPECT_STREQ(loc::findTranslation(row.key, strchr(row.en, '%') != nullptr), row.en);
}

}  // namespace
}  // namespace hosted
