// The key store and its key file, on real files in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CryptoTestUtil.h"
#include "crypto/MbedTlsException.h"
#include "crypto/RsaPrivateKey.h"
#include "crypto/RsaPrivateKeyMissing.h"
#include "crypto/RsaPrivateKeyStoreFile.h"
#include "crypto/RsaPublicKey.h"
#include "crypto/RsaPublicKeyReady.h"
#include "io/FdSelectManager.h"
#include "loc/LocaleSetter.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

using namespace crypto_test;

namespace {

// The full private record: a 4-byte modulus length, three fields as wide as the modulus and five
// half as wide. For 512 bits that is 4 + 3 * 64 + 5 * 32 = 356 bytes. Two keys are compared by
// comparing these bytes.
Bytes recordOf(const crypto::RsaPrivateKey& key) {
  rdr::MemOutStream out;
  key.write(out);
  return Bytes(out.data(), out.data() + out.length());
}

// Taking the base class lets a private key and a public key be reduced to the same bytes, so what
// a public waiter received can be checked against the stored private key.
Bytes publicFormOf(const crypto::RsaKey& key) {
  rdr::MemOutStream out;
  key.writeBody(out, false);
  return Bytes(out.data(), out.data() + out.length());
}

std::string fileText(const std::string& path) {
  Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

// The mask drops the file type bits and keeps the permissions. A path that stat cannot reach gives
// -1, which matches no expected mode.
int modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Every waiter notes its name in a shared log when it is served.
struct PrivateWaiter : crypto::RsaPrivateKeyReady {
  std::string name;
  std::vector<std::string>* log;
  // A copy of the key's bytes taken during the callback, so the later checks do not depend on how
  // long the key object lives.
  Bytes record;
  PrivateWaiter(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
  void keyReady(crypto::RsaPrivateKey& key) override {
    log->push_back(name);
    record = recordOf(key);
  }
};

struct PublicWaiter : crypto::RsaPublicKeyReady {
  std::string name;
  std::vector<std::string>* log;
  // Stays empty until the waiter is served, which is how a cancelled waiter is recognised.
  Bytes form;
  PublicWaiter(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
  void publicKeyReady(const crypto::RsaPublicKey& key) override {
    log->push_back(name);
    form = publicFormOf(key);
  }
};

struct Progress : crypto::RsaPrivateKeyStore::Callback {
  // One generation adds two entries: true at its start and false at its end.
  std::vector<bool> calls;
  void generating(bool started) override { calls.push_back(started); }
};

// 512-bit keys keep generation quick.
class KeyStoreTest : public ::testing::Test {
 protected:
  ModulusBits bits{512};
  io::FdSelectManager loop{false};
  TempDir dir;
  // Built from dir, so it must be declared after it. Neither directory level is made here, so the
  // first save has to create both.
  std::string keyFile = dir.file("profile/sub/private.key");
  std::vector<std::string> log;

  // The count is the total in the log since the test began, not the number of new entries. The
  // pass limit turns a waiter that is not served into a failed check instead of an endless loop.
  void runUntilServed(size_t count) {
    for (int pass = 0; log.size() < count && pass < 100000; pass++)
      loop.processEvents(-1);
    ASSERT_EQ(log.size(), count);
  }
};

TEST_F(KeyStoreTest, MissingKeyWithoutGenerationIsRefused) {
  // The third argument tells whether a request may start generation when the file is missing; the
  // fourth selects hex text instead of raw bytes.
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, false, true);
  PrivateWaiter priv("priv", &log);
  PublicWaiter pub("pub", &log);
  struct Case {
    const char* name;
    std::function<void()> request;
  };
  const Case kCases[] = {{"private", [&] { store.getPrivateKey(&priv); }},
                         {"public", [&] { store.getPublicKey(&pub); }}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.request();
      ADD_FAILURE() << "no exception";
    } catch (crypto::RsaPrivateKeyMissing& e) {
      EXPECT_STREQ(e.message(), "No RSA private key");
      EXPECT_STREQ(e.type(), "RsaPrivateKeyMissing");
      EXPECT_EQ(e.code(), 0);
    }
  }
  EXPECT_FALSE(store.isGenerating());
}

TEST_F(KeyStoreTest, BackgroundGenerationServesWaitersLastInFirstOut) {
  Progress progress;
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), &progress, false, true);
  // The first argument asks to use an existing key, the second to generate in the background. The
  // result is true only if a key was loaded, so it is false here.
  EXPECT_FALSE(store.ensureKey(true, true));
  EXPECT_TRUE(store.isGenerating());
  PrivateWaiter a("A", &log), b("B", &log);
  PublicWaiter c("C", &log), d("D", &log);
  // This store may not generate on request, but a generation is already running, so the request
  // queues instead of throwing as it does with no key on the way.
  store.getPrivateKey(&a);
  store.getPrivateKey(&b);
  store.getPrivateKey(&a);  // already waiting: served once
  store.getPublicKey(&c);
  store.getPublicKey(&d);
  store.cancel(&d);
  store.cancel(&d);  // not waiting any more: nothing happens
  EXPECT_TRUE(log.empty());
  runUntilServed(3);
  // Private waiters are served before public ones, each group newest first. A single common stack
  // would have given C, B, A. A's repeated request did not move it either, or A would come before
  // B.
  EXPECT_EQ(log, (std::vector<std::string>{"B", "A", "C"}));
  EXPECT_EQ(progress.calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(store.isGenerating());

  // Every waiter saw the key now in the file.
  crypto::RsaPrivateKey stored;
  ASSERT_TRUE(store.load(stored));
  EXPECT_EQ(a.record, recordOf(stored));
  EXPECT_EQ(b.record, recordOf(stored));
  EXPECT_EQ(c.form, publicFormOf(stored));
  EXPECT_TRUE(d.form.empty());

  // Later requests are answered at once from the file.
  PublicWaiter e("E", &log);
  store.getPublicKey(&e);
  // No event loop pass is needed: with the key on file, the callback runs inside the request
  // itself.
  EXPECT_EQ(log.back(), "E");
  EXPECT_EQ(e.form, publicFormOf(stored));
}

TEST_F(KeyStoreTest, KeyFileIsPrivateHexText) {
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, true, true);
  PrivateWaiter w("W", &log);
  store.getPrivateKey(&w);
  runUntilServed(1);
  const std::string text = fileText(keyFile);
  // Two digits for each byte and nothing else, not even a line end: 356 bytes make 712 characters.
  EXPECT_EQ(text.size(), 2 * w.record.size());
  // The leading length as a big-endian 32-bit number: 0x200 is 512.
  EXPECT_EQ(text.substr(0, 8), "00000200");
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(modeOf(keyFile), 0600);
  EXPECT_EQ(modeOf(dir.file("profile/sub")), 0700);
  EXPECT_EQ(modeOf(dir.file("profile")), 0700);
  EXPECT_FALSE(plat::pathExists((keyFile + ".tmp").c_str()));
}

TEST_F(KeyStoreTest, HexFileOfA2048BitKeyIs2824Characters) {
  NEED_OPENSSL_KEY();
  crypto::RsaPrivateKey key;
  rdr::MemInStream in(ossl.privateRecord.data(), int(ossl.privateRecord.size()));
  ASSERT_TRUE(key.read(in));
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, false, true);
  store.save(key);
  const std::string text = fileText(keyFile);
  // The record is 4 + 3 * 256 + 5 * 128 = 1412 bytes, so twice that in hex.
  EXPECT_EQ(text.size(), 2824u);
  EXPECT_EQ(text.substr(0, 8), "00000800");
  crypto::RsaPrivateKey back;
  ASSERT_TRUE(store.load(back));
  EXPECT_EQ(recordOf(back), ossl.privateRecord);
}

TEST_F(KeyStoreTest, RawFileHoldsTheRecordBytes) {
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, false, false);
  store.ensureKey(false, false);
  crypto::RsaPrivateKey key;
  ASSERT_TRUE(store.load(key));
  EXPECT_EQ(readFile(keyFile), recordOf(key));
}

TEST_F(KeyStoreTest, ExistingKeyFileBecomesPrivateWhenReplaced) {
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, false, true);
  store.ensureKey(false, false);
  // Widens the mode so that the next save has something to correct; a save that kept the mode of
  // the file it replaces would leave 0644.
  ASSERT_EQ(chmod(keyFile.c_str(), 0644), 0);
  store.ensureKey(false, false);
  EXPECT_EQ(modeOf(keyFile), 0600);
}

TEST_F(KeyStoreTest, EnsureKeyLoadsOrRegenerates) {
  Progress progress;
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), &progress, false, true);
  EXPECT_FALSE(store.ensureKey(false, false));  // synchronous: done on return
  EXPECT_EQ(progress.calls, (std::vector<bool>{true, false}));
  const std::string first = fileText(keyFile);
  ASSERT_FALSE(first.empty());

  EXPECT_TRUE(store.ensureKey(true, false));  // loads; generates nothing
  EXPECT_EQ(progress.calls.size(), 2u);
  EXPECT_EQ(fileText(keyFile), first);

  EXPECT_FALSE(store.ensureKey(false, false));  // forced: a new key replaces it
  EXPECT_EQ(progress.calls.size(), 4u);
  EXPECT_NE(fileText(keyFile), first);
}

TEST_F(KeyStoreTest, FailedSaveStillServesTheWaiters) {
  // The key file's directory cannot be made: a file stands in its place.
  writeFile(dir.file("blocker"), std::string("x"));
  // A regular file as the parent makes the save fail after the key has been generated.
  const std::string blocked = dir.file("blocker/private.key");
  crypto::RsaPrivateKeyStoreFile store(blocked.c_str(), nullptr, false, true);
  store.ensureKey(true, true);
  PrivateWaiter w("W", &log);
  store.getPrivateKey(&w);
  runUntilServed(1);
  // The waiter still gets a complete 512-bit record, although it could not be written to disk.
  EXPECT_EQ(w.record.size(), 4u + 3 * 64 + 5 * 32);
  EXPECT_FALSE(store.isGenerating());
  // Nothing was stored, so the next request generates again.
  EXPECT_FALSE(store.ensureKey(true, true));
  EXPECT_TRUE(store.isGenerating());
}

TEST_F(KeyStoreTest, UnusableKeyFilesAreReportedNotReplaced) {
  crypto::RsaPrivateKeyStoreFile good(keyFile.c_str(), nullptr, false, true);
  good.ensureKey(false, false);
  const std::string valid = fileText(keyFile);
  std::string inconsistent = valid;
  // The last hex digit of the third field: 8 length digits plus three fields of 128 digits, less
  // one, is index 391. The replacement differs from the old digit whatever that was, so the file
  // still parses but its numbers no longer fit together.
  char& lastOfD = inconsistent[8 + 2 * 3 * 64 - 1];
  lastOfD = lastOfD == '0' ? '2' : '0';
  std::string zeroE = valid;
  // The second field, 128 digits from index 136, set to zero.
  std::fill(zeroE.begin() + 8 + 128, zeroE.begin() + 8 + 256, '0');

  struct Case {
    const char* name;
    std::string content;
    const char* detail;  // expected start after "Error getting private key from <file>: "
  };
  // The truncated text holds 300 of the 356 bytes and so stops among the half-width fields. In the
  // 511 bits case only the length prefix changes, as 0x1ff is 511.
  const Case kCases[] = {
      {"truncated", valid.substr(0, 600), "End of file"},
      {"empty", "", "End of file"},
      {"not hex", "zz" + valid.substr(2), "Invalid hex digit"},
      {"line end", valid + "\n", "Invalid hex digit"},
      {"511 bits", "000001ff" + valid.substr(8), "Unsupported RSA key length"},
      {"E of 0", zeroE, "bigNumReadF invalid bytes"},
      {"inconsistent", inconsistent, "RSA key invalid: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    writeFile(keyFile, c.content);
    // Generation on request is allowed here, to show that even such a store leaves a damaged file
    // alone.
    crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, true, true);
    crypto::RsaPrivateKey key;
    const std::string prefix = "Error getting private key from " + keyFile + ": " + c.detail;
    try {
      store.load(key);
      ADD_FAILURE() << "loaded";
    } catch (crypto::MbedTlsException& e) {
      // With position 0, rfind can match only at the start, so this tests for a prefix and leaves
      // the rest of the message open.
      EXPECT_EQ(std::string(e.message()).rfind(prefix, 0), 0u) << e.message();
      EXPECT_EQ(e.code(), 0);
    }
    // A failed load leaves the caller's key empty, not half filled.
    EXPECT_EQ(key.mBits(), 0);
    // Not replaced unless generation is forced.
    EXPECT_THROW(store.ensureKey(true, true), crypto::MbedTlsException);
    EXPECT_FALSE(store.isGenerating());
    EXPECT_EQ(fileText(keyFile), c.content);
  }
}

TEST_F(KeyStoreTest, OddFileSystemEntriesAreErrorsNotMissingKeys) {
  // Opening a dangling link fails just as a missing file does, yet it must not count as a missing
  // key, which would allow generation.
  ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0700), 0);
  const std::string kPaths[] = {dir.file("dangling"), dir.file("adir")};
  for (const std::string& path : kPaths) {
    SCOPED_TRACE(path);
    crypto::RsaPrivateKeyStoreFile store(path.c_str(), nullptr, true, true);
    crypto::RsaPrivateKey key;
    try {
      store.load(key);
      ADD_FAILURE() << "loaded";
    } catch (crypto::MbedTlsException& e) {
      const std::string prefix = "Error getting private key from " + path + ": ";
      EXPECT_EQ(std::string(e.message()).rfind(prefix, 0), 0u) << e.message();
    }
  }
}

TEST_F(KeyStoreTest, EmptyFileNameIsRefused) {
  crypto::RsaPrivateKeyStoreFile store("", nullptr, true, true);
  crypto::RsaPrivateKey key;
  struct Case {
    const char* name;
    std::function<void()> op;
  };
  const Case kCases[] = {{"load", [&] { store.load(key); }}, {"save", [&] { store.save(key); }}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    try {
      c.op();
      ADD_FAILURE() << "accepted";
    } catch (crypto::MbedTlsException& e) {
      EXPECT_STREQ(e.message(), "No private key file specified");
    }
  }
}

TEST_F(KeyStoreTest, EveryRequestReadsTheFileAfresh) {
  crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), nullptr, false, true);
  store.ensureKey(false, false);
  PublicWaiter first("1", &log), second("2", &log);
  store.getPublicKey(&first);
  store.ensureKey(false, false);  // another key in the file
  store.getPublicKey(&second);
  // Both requests were answered without the event loop. The same store gives two different keys,
  // so it does not hand out a remembered one.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(first.form, second.form);
}

TEST_F(KeyStoreTest, CommandLineProgressIsOneTranslatedLine) {
  struct Case {
    const char* locale;
    const char* text;
  };
  const Case kCases[] = {{"en_US", "Generating private key... done\n"},
                         {"de_DE", "Privater Schlüssel wird generiert... fertig\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.locale);
    loc::LocaleSetter locale(c.locale);
    const std::string captured = dir.file("stdout");
    // Text still buffered from earlier output would otherwise end up in the captured file.
    fflush(stdout);
    const int saved = dup(1);
    FILE* out = fopen(captured.c_str(), "w");
    ASSERT_NE(out, nullptr);
    // The callback's output goes to descriptor 1, so the redirection is made there and undone from
    // the saved duplicate.
    dup2(fileno(out), 1);
    crypto::RsaPrivateKeyStore::CmdLineGenCallback progress;
    crypto::RsaPrivateKeyStoreFile store(keyFile.c_str(), &progress, false, true);
    // Generation is forced because the second locale finds the first one's key file; loading that
    // would report no progress.
    store.ensureKey(false, false);
    // Must come before descriptor 1 is restored, or the buffered progress text would go to the
    // real output and the captured file would lack it.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(out);
    EXPECT_EQ(fileText(captured), c.text);
  }
}

}  // namespace
