// Trusted-certificate stores: splitting PEM bundles, the custom set, and
// the system-file store with its reload interval and built-in fallback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "SslTestUtil.h"
#include "TrustedDir.h"
#include "plat/BuiltInResource.h"
#include "plat/StringList.h"
#include "plat/Time.h"
#include "ssl/SslCertLookupSystemFile.h"
#include "ssl/builtInCaCerts.h"

namespace {

using ssl_test::cert;
using ssl_test::LogCapture;
using ssl_test::pkiPath;
using ssl_test::readFile;

// Keeps the order of the list, so comparing the result also checks the order of the certificates.
std::vector<std::string> subjects(const ssl::SslCertList& list) {
  std::vector<std::string> out;
  for (const auto& c : list)
    out.push_back(c->subjectName.str());
  return out;
}

// The key is the encoded subject name, not its printed form; a subject that is not in the store
// gives an empty pointer.
ssl::SslCertPtr find(ssl::SslCertLookup& lookup, const ssl::SslCertificate& c) {
  return lookup.lookup(c.derSubjectName().bytes, c.derSubjectName().length);
}

TEST(SslCertStore, BundlesSplitIntoCertificates) {
  const std::string root = readFile(pkiPath("root.crt"));
  const std::string inter = readFile(pkiPath("inter.crt"));
  std::string noNewline = root + inter;
  // Makes the final END marker the last bytes of the text, so the splitter cannot depend on a line
  // end after it.
  while (noNewline.back() == '\n')
    noNewline.pop_back();
  // The body is valid base64 but decodes to just three bytes, so the block fails as a certificate
  // and not as PEM.
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> subjects;
  } kCases[] = {
      {"END marker at the very end",
       noNewline,
       {"CN=Zel Test Root,O=Zel Test", "CN=Zel Test Intermediate,O=Zel Test"}},
      {"comment lines",
       "# Subject: x\n# Issuer: y\n" + root + "\n# Not-Valid-After: z\n" + inter + "# trailer\n",
       {"CN=Zel Test Root,O=Zel Test", "CN=Zel Test Intermediate,O=Zel Test"}},
      {"a broken block is skipped",
       root + broken + inter,
       {"CN=Zel Test Root,O=Zel Test", "CN=Zel Test Intermediate,O=Zel Test"}},
      {"BEGIN without END",
       root + "-----BEGIN CERTIFICATE-----\nMIIB",
       {"CN=Zel Test Root,O=Zel Test"}},
      {"empty", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The length is passed along with the pointer, and the empty text must give an empty list, not
    // an exception.
    EXPECT_EQ(subjects(ssl::readPemCertificates(int(c.text.size()), c.text.data())), c.subjects);
  }
}

// Two different outcomes share one log prefix: the undecodable block is dropped, while the expired
// certificate is logged and still returned. Leaving expired ones in means that the date has to be
// checked again when a certificate is used.
TEST(SslCertStore, BadAndExpiredCertificatesAreLoggedExpiredOnesKept) {
  const std::string text = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" +
                           readFile(pkiPath("expired.crt"));
  LogCapture log("SslCertificate");
  ssl::SslCertList list = ssl::readPemCertificates(int(text.size()), text.data());
  EXPECT_EQ(subjects(list), std::vector<std::string>{"CN=localhost"});
  ASSERT_EQ(log.texts.size(), 2u);
  // Compares only the start, because the rest of the message is the parser's own detail.
  EXPECT_EQ(log.texts[0].rfind("Bad cert in PEM file: X.509 Error: Invalid certificate: ", 0), 0u);
  EXPECT_EQ(log.texts[1], "Bad cert in PEM file: X.509 Error: Certificate expired");
}

TEST(SslCertStore, CustomStoreKeepsTheLaterOfTwoWithOneSubject) {
  ssl::SslCertLookupCustom store;
  ssl::SslCertPtr first = cert("good"), second = cert("noeku");  // both CN=localhost
  store.addCertificate(first);
  store.addCertificate(cert("root"));
  // Read after the root is added, so the difference checked below can come only from replacing the
  // first certificate.
  unsigned generation = store.generation();
  store.addCertificate(second);
  EXPECT_NE(store.generation(), generation);
  EXPECT_EQ(find(store, *first).get(), second.get());
  // Three additions leave two entries, the root and the later CN=localhost.
  EXPECT_EQ(store.certificates().size(), 2u);
  EXPECT_FALSE(find(store, *cert("inter")));
  EXPECT_FALSE(store.lookup(nullptr, 0));
}

// The store is given a clock function without a context argument, so the tests move time by
// setting this global.
int64_t gClock = 0;
int64_t testClock() {
  return gClock;
}

// A data directory whose whole path passes the ownership and mode checks,
// wherever the build tree lies (one below /tmp fails them).
struct DataDir : zeltest::TrustedDir {
  explicit DataDir(const char* name) : TrustedDir(name) {}
  void write(const std::string& pem) const {
    ssl_test::writeFile(*this / "cacerts.pem", pem);
    // Sets the mode explicitly, so that the result does not depend on the umask of whoever runs
    // the tests.
    chmod((*this / "cacerts.pem").c_str(), 0644);
  }
  // The missing directory comes first, so the store has to pass over it and go on to the second
  // entry.
  plat::StringList dirs() const {
    plat::StringList list;
    list.add("/nonexistent-zel-dir");
    list.add(path().c_str());
    return list;
  }
};

// The file is loaded at clock 1000 and then replaced. At 14 minutes the old root is still found
// and the new certificate is not, so a failed lookup does not force a reload. At exactly 15
// minutes the new file counts, which makes the limit inclusive.
TEST(SslCertStore, SystemFileReloadsAfterFifteenMinutes) {
  DataDir dir("zel-ssl-reload");
  if (!dir.ok()) ZEL_SKIP_MISSING() << dir.whyNot();
  dir.write(readFile(pkiPath("root.crt")));
  plat::StringList dirs = dir.dirs();
  gClock = 1000;
  LogCapture log("SslCertLookupSystemFile");
  ssl::SslCertLookupSystemFile store(&dirs, testClock);
  ssl::SslCertPtr root = cert("root"), inter = cert("inter");
  EXPECT_TRUE(find(store, *root));
  EXPECT_TRUE(log.has("Using trusted certs from '" + dir / "cacerts.pem" + "'"));
  dir.write(readFile(pkiPath("inter.crt")));
  gClock += 14 * 60 * plat::kTimeSecond;
  EXPECT_TRUE(find(store, *root));
  EXPECT_FALSE(find(store, *inter));
  gClock += 1 * 60 * plat::kTimeSecond;
  EXPECT_FALSE(find(store, *root));
  EXPECT_TRUE(find(store, *inter));
  // One entry, not two: a reload replaces the earlier set instead of adding to it.
  EXPECT_EQ(store.certificates().size(), 1u);
}

TEST(SslCertStore, SystemFileFallsBackToTheBuiltInBundle) {
  plat::StringList dirs;
  dirs.add("/nonexistent-zel-dir");
  // Registration has to come before the store's first search, since the only directory listed does
  // not exist.
  ssl::registerBuiltInCaCerts();
  LogCapture log("SslCertLookupSystemFile");
  ssl::SslCertLookupSystemFile store(&dirs);
  ssl::SslCertList all = store.certificates();
  EXPECT_GT(all.size(), 40u);
  EXPECT_TRUE(log.has("Using trusted certs from 'Built-in resource cacerts.pem'"));
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(find(store, *all[0]));
}

TEST(SslCertStore, SystemFileRefusesFilesOnAnUnsafePathAndMissingBundles) {
  // /tmp is writable by everybody.
  char tmpl[] = "/tmp/zel-ssl-XXXXXX";
  // mkdtemp makes the directory itself private to its owner, so the refusal must come from its
  // parent; the expected message accordingly names /tmp.
  ASSERT_TRUE(mkdtemp(tmpl));
  std::string path = std::string(tmpl) + "/cacerts.pem";
  ssl_test::writeFile(path, readFile(pkiPath("root.crt")));
  plat::StringList dirs;
  dirs.add(tmpl);
  ssl::SslCertLookupSystemFile unsafe(&dirs);
  try {
    unsafe.certificates();
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "/tmp: permissions are not restrictive enough");
  }
  unlink(path.c_str());
  rmdir(tmpl);

  plat::BuiltInResource saved = plat::findBuiltInResource("cacerts.pem");
  // A null entry hides the bundle, so with no directories either the store has nothing left to
  // load. The table is shared by the whole process, which is why the old entry is saved first.
  plat::addBuiltInResource("cacerts.pem", 0, nullptr);
  plat::StringList none;
  ssl::SslCertLookupSystemFile missing(&none);
  try {
    missing.certificates();
    ADD_FAILURE() << "no exception";
  } catch (plat::Exception& e) {
    EXPECT_STREQ(e.message(), "No trusted certs file or resource 'cacerts.pem' found");
  }
  // The EXPECT and ADD_FAILURE checks above do not leave the function, so the bundle is put back
  // for later tests even when one of them fails.
  plat::addBuiltInResource("cacerts.pem", saved.length, saved.data);
}

TEST(SslCertStore, BuiltInBundleIsPemWithComments) {
  ssl::registerBuiltInCaCerts();
  plat::BuiltInResource r = plat::findBuiltInResource("cacerts.pem");
  ASSERT_TRUE(r.data);
  std::string text(reinterpret_cast<const char*>(r.data), size_t(r.length));
  // The first comment must start at offset 0, hence no newline in this marker; the newline in the
  // others proves that each begins a line.
  EXPECT_EQ(text.rfind("# Subject:", 0), 0u);
  for (const char* marker : {"\n# Issuer:", "\n# Not-Valid-After:", "\n# Subject-Key-Id:",
                             "\n# Authority-Key-Id:", "\n-----BEGIN CERTIFICATE-----"})
    EXPECT_NE(text.find(marker), std::string::npos) << marker;
}

}  // namespace
