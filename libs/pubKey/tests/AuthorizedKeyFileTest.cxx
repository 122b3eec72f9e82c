// The authorized-keys file: the line syntax both ways, the reader's limits,
// and the checks that keep a file planted or shared by someone else out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "Skip.h"
#include "TempDir.h"
#include "TestAccount.h"
#include "os/HostName.h"
#include "plat/Base64.h"
#include "plat/Exception.h"
#include "pubKey/AuthorizedKey.h"
#include "pubKey/KeyId.h"
#include "pubKey/UserPublicKey.h"

namespace {

// Repeatable bytes in steps of 7, wrapping at 256: seed 1 gives 1, 8, 15 and so on. Different
// seeds start differently, so they give different identifiers.
std::string bytes(int n, unsigned char seed) {
  std::string b;
  for (int i = 0; i < n; i++)
    b += char(seed + i * 7);
  return b;
}

std::string b64(const std::string& raw) {
  // adopt takes over the array the encoder allocated, so nothing is freed here.
  plat::String t = plat::String::adopt(plat::base64Encode(int(raw.size()), raw.data()));
  return t.str();
}

std::string asText(const plat::MBuf<unsigned char>& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.length());
}

// 32 and 20 bytes are the lengths of SHA-256 and SHA-1 digests; in base64 they become 44 and 28
// characters. The texts below are built from these two, so the order of the definitions matters.
const std::string kSha = bytes(32, 1);
const std::string kSpki = bytes(20, 9);
const std::string kShaId = b64(kSha);
const std::string kSpkiId = "SPKI-SHA-1:" + b64(kSpki);

struct ParseCase {
  const char* what;
  std::string line;
  bool ok;
  std::string sha;  // expected identifiers when ok
  std::string spki;
  const char* name;  // null: no name
  bool advertize;
};

}  // namespace

// A line is an identifier, a blank, the name, a blank and the options. A blank inside the name
// needs a backslash, so two plain blanks in a row mean an empty name, while an identifier alone
// means no name at all. The prefix and the decoded length must agree: 20 bytes with it, 32
// without.
TEST(AuthorizedKeyFile, ParsesLines) {
  const ParseCase cases[] = {
      {"spki with escaped blank", kSpkiId + " alice\\ smith advertize=true", true, "", kSpki,
       "alice smith", true},
      {"sha-256, name only", kShaId + " laptop", true, kSha, "", "laptop", false},
      {"identifier alone", kShaId, true, kSha, "", nullptr, false},
      {"two blanks: empty name", kShaId + "  advertize=1", true, kSha, "", "", true},
      {"escapes", kShaId + " a\\\\b\\nc\\rd", true, kSha, "", "a\\b\nc\rd", false},
      {"prefix in lower case", "spki-sha-1:" + b64(kSpki) + " x", false, "", "", nullptr, false},
      {"32 bytes with prefix", "SPKI-SHA-1:" + kShaId + " x", false, "", "", nullptr, false},
      {"20 bytes without prefix", b64(kSpki) + " x", false, "", "", nullptr, false},
      {"option in capitals", kShaId + " x ADVERTIZE=Yes", true, kSha, "", "x", true},
      {"value maybe", kShaId + " x advertize=maybe", true, kSha, "", "x", false},
      {"empty value", kShaId + " x advertize=", true, kSha, "", "x", true},
      {"no equals sign", kShaId + " x advertize", true, kSha, "", "x", false},
      {"among other options", kShaId + " x foo=1;advertize=on;bar", true, kSha, "", "x", true},
      {"item without value first", kShaId + " x flag;advertize=yes", true, kSha, "", "x", true},
      {"later value wins", kShaId + " x advertize=on;advertize=No", true, kSha, "", "x", false},
      {"backslash t", kShaId + " al\\tice", false, "", "", nullptr, false},
      {"trailing backslash", kShaId + " alice\\", false, "", "", nullptr, false},
      {"empty line", "", false, "", "", nullptr, false},
      {"comment", "# " + kShaId + " x", false, "", "", nullptr, false},
      {"not base64", "!!!! x", false, "", "", nullptr, false},
      {"truncated base64", kShaId.substr(0, 41) + " x", false, "", "", nullptr, false},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    pubKey::AuthorizedKey k;
    // Filled in beforehand to show both outcomes: a line that parses must replace these values,
    // even by no name and false, and a line that fails must leave them as they were.
    k.name.assign("before");
    k.advertize = true;
    ASSERT_EQ(k.parse(c.line.c_str()), c.ok);
    if (!c.ok) {
      EXPECT_STREQ(k.name.get(), "before");
      EXPECT_TRUE(k.advertize);
      EXPECT_TRUE(k.sha256Id.empty() && k.spkiSha1Id.empty());
      continue;
    }
    EXPECT_EQ(asText(k.sha256Id), c.sha);
    EXPECT_EQ(asText(k.spkiSha1Id), c.spki);
    if (c.name) {
      EXPECT_STREQ(k.name.get(), c.name);
    } else {
      EXPECT_TRUE(k.name.isNull());
    }
    EXPECT_EQ(k.advertize, c.advertize);
    // A line of text cannot bring a revocation checker along.
    EXPECT_EQ(k.revocationChecker.get(), nullptr);
  }
}

TEST(AuthorizedKeyFile, FormatsLinesThatParseBack) {
  struct Case {
    std::string sha, spki;
    const char* name;
    bool advertize;
    std::string line;
  };
  // A missing name still takes its place when an option follows, hence the two blanks in the
  // fourth row. In the last row the blanks and the backslash are escaped, but the two UTF-8 bytes
  // of the accented letter pass unchanged.
  const Case cases[] = {
      {kSha, "", "laptop", false, kShaId + " laptop"},
      {"", kSpki, "alice smith", true, kSpkiId + " alice\\ smith advertize=true"},
      {kSha, kSpki, "a\\b\nc\rd", false, kShaId + " a\\\\b\\nc\\rd"},
      {kSha, "", nullptr, true, kShaId + "  advertize=true"},
      {kSha, "", "", false, kShaId + " "},
      {"", kSpki, "caf\xc3\xa9 \\ ", false, kSpkiId + " caf\xc3\xa9\\ \\\\\\ "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    pubKey::AuthorizedKey k;
    k.sha256Id.assign(reinterpret_cast<const unsigned char*>(c.sha.data()), int(c.sha.size()));
    k.spkiSha1Id.assign(reinterpret_cast<const unsigned char*>(c.spki.data()), int(c.spki.size()));
    if (c.name) k.name.assign(c.name);
    k.advertize = c.advertize;
    plat::String line = k.format();
    EXPECT_EQ(std::string(line.str()), c.line);
    pubKey::AuthorizedKey back;
    ASSERT_TRUE(back.parse(line.str()));
    // The SHA-256 identifier counts when both are set.
    EXPECT_EQ(asText(back.sha256Id), c.sha);
    EXPECT_EQ(asText(back.spkiSha1Id), c.sha.empty() ? c.spki : "");
    EXPECT_EQ(back.advertize, c.advertize);
    // A null name is not compared: it is written as an empty one and comes back as "".
    if (c.name) {
      EXPECT_STREQ(back.name.get(), c.name);
    }
  }
}

// A given name is used as it is. Without one the name is user@host, but a user that already
// contains "@" stays alone, and an empty user leaves just the host.
TEST(AuthorizedKeyFile, EntryForAKeyToEnroll) {
  std::string host = os::getHostName().str();
  struct Case {
    const char* user;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"bob", "my laptop", "my laptop"},
      {"bob", nullptr, "bob@" + host},
      {"bob@EXAMPLE.ORG", nullptr, "bob@EXAMPLE.ORG"},
      {"", nullptr, host},
  };
  pubKey::UserPublicKey key;
  key.rsaKey = pubKeyTest::rsaFixture("rsa2048");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    key.user.assign(c.user);
    for (bool advertize : {false, true}) {
      pubKey::AuthorizedKey k = pubKey::AuthorizedKey::fromPublicKey(key, c.name, advertize);
      // The expected identifier comes from a stored fixture, not from the code under test.
      EXPECT_EQ(pubKeyTest::toHex(k.sha256Id), pubKeyTest::fixtureText("rsa2048.sha256-id.hex"));
      EXPECT_TRUE(k.spkiSha1Id.empty());
      EXPECT_EQ(k.revocationChecker.get(), nullptr);
      EXPECT_EQ(k.advertize, advertize);
      EXPECT_STREQ(k.name.get(), c.expected.c_str());
    }
  }
}

namespace {

// home/.zel/authorizedKeys below a temporary folder, owned by an account:
// a test account when running as root, else the current user.
class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every path below is derived from this folder, and tests remove some of them with rm -rf, so
    // it must exist first.
    ASSERT_FALSE(dir.path().empty());
    // The account must be able to reach its home.
    chmod(dir.path().c_str(), 0755);
    home = dir / "home";
    profile = home + "/.zel";
    path = profile + "/authorizedKeys";
    // Root can give files to another account, which lets the tests tell the server's rights from
    // the account's. Without root, the current user plays both parts.
    if (geteuid() == 0) {
      account = std::make_unique<pubKeyTest::TestAccount>(home);
      if (!account->ok()) ZEL_SKIP_MISSING() << "useradd could not make a test account";
      owner = account->uid();
      group = account->gid();
    } else {
      owner = geteuid();
      group = getegid();
    }
    // Made after the account, because makeDir hands the folders to owner and group, which are
    // known only now.
    makeDir(home, 0755);
    makeDir(profile, 0700);
  }
  // mkdir fails on a path that exists, so a test that rebuilds the tree removes the old one first.
  void makeDir(const std::string& p, mode_t mode) {
    ASSERT_EQ(mkdir(p.c_str(), mode), 0) << p;
    own(p);
  }
  // lchown changes a link itself and not what it points to, which the symbolic link cases rely on.
  // Without root the files already belong to the owner.
  void own(const std::string& p) {
    if (geteuid() == 0) {
      ASSERT_EQ(lchown(p.c_str(), owner, group), 0) << p;
    }
  }
  void write(const std::string& text, const std::string& file = "") {
    std::string p = file.empty() ? path : file;
    {
      // Binary mode keeps carriage returns and line feeds exactly as given. The inner block closes
      // the stream, so the text is on disk before mode and owner are set.
      std::ofstream f(p, std::ios::binary | std::ios::trunc);
      f << text;
    }
    chmod(p.c_str(), 0600);
    own(p);
  }
  std::vector<pubKey::AuthorizedKey> read() {
    return pubKey::readAuthorizedKeys(path.c_str(), owner);
  }
  // Returns the message of the exception, or an empty string when reading succeeded. Exceptions of
  // other types pass through and fail the test.
  std::string failure() {
    try {
      read();
    } catch (plat::Exception& e) {
      return e.message();
    }
    return "";
  }

  // Declared before account and so destroyed after it: the folder outlasts the account whose home
  // it holds.
  zeltest::TempDir dir;
  std::string home, profile, path;
  std::unique_ptr<pubKeyTest::TestAccount> account;
  uid_t owner = 0;
  gid_t group = 0;
};

// n seeds the identifier, so equal numbers give the same key and different ones different keys.
std::string keyLine(int n, const char* name) {
  return b64(bytes(32, (unsigned char)n)) + " " + name;
}

}  // namespace

TEST_F(KeyFileTest, ReadsEntriesInFileOrder) {
  // Mixes line ends, a comment, an empty line, a duplicate, invalid UTF-8 and a last line without
  // an end. The comment and the empty line give no entry, which leaves five.
  write(keyLine(1, "one") + "\r\n" + "# a comment\n\n" + keyLine(2, "t\rwo") + "\n" +
        keyLine(1, "one") + "\n" + keyLine(3, "bad\xff\xfeutf8") + "\n" + kSpkiId +
        " last advertize=yes");
  std::vector<pubKey::AuthorizedKey> keys = read();
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_STREQ(keys[0].name.get(), "one");
  EXPECT_STREQ(keys[1].name.get(), "two");  // carriage returns are dropped anywhere
  EXPECT_STREQ(keys[2].name.get(), "one");  // a duplicate stays a separate entry
  EXPECT_EQ(asText(keys[0].sha256Id), asText(keys[2].sha256Id));
  // Repaired to well-formed UTF-8, the rest of the line kept.
  std::string repaired = keys[3].name.str();
  EXPECT_EQ(repaired.rfind("bad", 0), 0u);
  EXPECT_NE(repaired.find("utf8"), std::string::npos);
  EXPECT_EQ(repaired.find("\xff"), std::string::npos);
  EXPECT_EQ(asText(keys[4].spkiSha1Id), kSpki);  // last line without terminator
  EXPECT_TRUE(keys[4].advertize);
}

TEST_F(KeyFileTest, ReadsAtMost999Lines) {
  for (int lines : {999, 1000}) {
    SCOPED_TRACE(lines);
    std::string text;
    for (int i = 1; i < lines; i++)
      text += "#\n";
    write(text + keyLine(7, "last") + "\n" + keyLine(8, "after") + "\n");
    std::vector<pubKey::AuthorizedKey> keys = read();
    EXPECT_EQ(keys.size(), lines == 999 ? 1u : 0u);
  }
}

TEST_F(KeyFileTest, ALineOver255BytesFailsTheWholeFile) {
  std::string first = keyLine(1, "first");
  for (int extra : {0, 1}) {
    SCOPED_TRACE(extra);
    std::string line = keyLine(2, "");
    // An identifier and its blank take 44 + 1 = 45 bytes, so 210 letters fill the line to exactly
    // 255 and 211 go one over.
    line += std::string(255 - line.size() + extra, 'n');
    ASSERT_EQ(line.size(), size_t(255 + extra));
    // Carriage returns do not count.
    write(first + "\n" + line + "\r\r\n" + keyLine(3, "third") + "\n");
    // At 255 bytes all three lines count. One byte more loses the entries before and after it as
    // well, not just the long line.
    if (extra == 0) {
      EXPECT_EQ(read().size(), 3u);
    } else {
      EXPECT_EQ(failure(), "String exceeds maximum length");
    }
  }
}

// Whichever part of the path is missing, the message names the whole file path.
TEST_F(KeyFileTest, MissingFileOrFolder) {
  struct Case {
    const char* what;
    std::string remove;  // made to be missing
    bool profileAsFile;
  };
  const Case cases[] = {
      {"no file", path, false},
      {"no profile folder", profile, false},
      {"profile is a file", profile, true},
      {"no home", home, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cmd = "rm -rf '" + c.remove + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // With a plain file in the folder's place the system reports "not a directory" instead of "no
    // such file"; the reader must treat both as a missing file.
    if (c.profileAsFile) write("x\n", profile);
    EXPECT_EQ(failure(), path + " file not found");
    // Rebuilds the folders without a key file, so each case starts from the same tree whatever the
    // one before removed.
    ASSERT_EQ(system(("rm -rf '" + home + "'").c_str()), 0);
    makeDir(home, 0755);
    makeDir(profile, 0700);
  }
  // With the file back, reading works again: the failures came from the missing parts, not from
  // the rest of the setup.
  write(keyLine(1, "back") + "\n");
  EXPECT_EQ(read().size(), 1u);
}

// Whoever may write the file or a folder above it could enroll keys for the
// account; a link could point the server at a file the account cannot read.
TEST_F(KeyFileTest, RefusesFilesOthersCouldHaveChanged) {
  // Outside home but in the same temporary folder, so rename can move a file or a folder here.
  const std::string victim = dir / "elsewhere";
  struct Case {
    const char* what;
    std::string path;  // whose mode changes, or where a link goes
    mode_t mode;       // 0: instead replace the path by a link to victim
    bool symlink;
  };
  // Each mode keeps the owner's usual rights and adds a write bit for group or others, as in 0620
  // or 0703, so that bit alone can be the reason for the refusal.
  const Case cases[] = {
      {"file writable by group", "file", 0620, false},
      {"file writable by others", "file", 0606, false},
      {"profile writable by group", "profile", 0770, false},
      {"profile writable by others", "profile", 0703, false},
      {"home writable by others", "home", 0757, false},
      {"file is a link", "file", 0, true},
      {"profile is a link", "profile", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(system(("rm -rf '" + home + "' '" + victim + "'").c_str()), 0);
    makeDir(home, 0755);
    makeDir(profile, 0700);
    write(keyLine(1, "planted") + "\n");
    std::string target = c.path == "file" ? path : c.path == "profile" ? profile : home;
    if (c.symlink) {
      // The real file or folder moves away and the link leads to it. Contents, owner and modes
      // behind the link are still right, so the link itself is what gets refused.
      ASSERT_EQ(rename(target.c_str(), victim.c_str()), 0);
      ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
      own(target);
    } else {
      // chmod sets the mode exactly, whereas a mode given to mkdir would lose the bits in the
      // umask.
      ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    }
    // The message names the part that was refused, which for a folder is not the key file's path.
    EXPECT_EQ(failure(), target + (c.symlink ? ": is a symbolic link"
                                             : ": permissions are not restrictive enough"));
  }
}

// Opening a FIFO for reading would wait for a writer, and the server with
// it. Should the reader block, a writer comes along after a while, so that
// the test fails instead of hanging.
TEST_F(KeyFileTest, RefusesAFifoWithoutWaiting) {
  // Mode and owner are what the reader accepts, so the file type remains as the reason.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  own(path);
  std::atomic<bool> done{false};
  std::thread unblocker([&] {
    // Up to 200 tries, 50 ms apart, give a blocked reader about 10 seconds. done ends the loop
    // early when the reader returned by itself.
    for (int i = 0; i < 200 && !done; i++) {
      // Opening a FIFO for writing without waiting fails as long as nobody has it open for
      // reading. Success therefore means a reader is there, and it is released by this open.
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        close(fd);
        return;
      }
      usleep(50000);
    }
  });
  std::string why = failure();
  done = true;
  // Joined before the check: a thread still joinable at its destruction would end the whole
  // program.
  unblocker.join();
  EXPECT_EQ(why, path + ": not a regular file");
}

TEST_F(KeyFileTest, OwnerMustBeTheAccountOrRoot) {
  write(keyLine(1, "mine") + "\n");
  EXPECT_EQ(read().size(), 1u);
  // Only root can give files away, so other users claim a different account for the same file
  // instead.
  if (geteuid() != 0) {
    // The same file seen as the keys of another account.
    EXPECT_THROW(pubKey::readAuthorizedKeys(path.c_str(), owner + 1), plat::Exception);
    return;
  }
  struct Case {
    const char* what;
    std::string path;
    uid_t uid;
    mode_t mode;
    std::string failure;  // empty: read
  };
  // Neither the owner nor root. chown takes plain numbers, so no such account has to exist.
  const uid_t stranger = owner + 4242;
  const std::string loose = ": permissions are not restrictive enough";
  const std::string denied = ": Permission denied (13)";
  // The stranger's modes let the account read and nobody else write, so ownership alone decides.
  // Root as owner passes that check; then the account's own rights count: 0644 can be read, while
  // 0600 on the file or 0700 on the folder ends in EACCES, which is 13.
  const Case cases[] = {
      {"file of another account", path, stranger, 0644, path + loose},
      {"profile of another account", profile, stranger, 0755, profile + loose},
      {"home of another account", home, stranger, 0755, home + loose},
      {"file of root the account may read", path, 0, 0644, ""},
      // Read with the account's rights, not the server's.
      {"file of root the account may not read", path, 0, 0600, "open(" + path + ")" + denied},
      {"profile of root the account may not enter", profile, 0, 0700,
       "open(" + profile + ")" + denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chown(c.path.c_str(), c.uid, 0), 0);
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    if (c.failure.empty()) {
      EXPECT_EQ(read().size(), 1u);
    } else {
      EXPECT_EQ(failure(), c.failure);
    }
    // Puts back the owner and the mode that SetUp and write gave, because the next row changes
    // just one path and expects the others unchanged.
    ASSERT_EQ(chown(c.path.c_str(), owner, group), 0);
    ASSERT_EQ(chmod(c.path.c_str(), c.path == path ? 0600 : c.path == profile ? 0700 : 0755), 0);
  }
  // Reads once more to show that every change was undone and no refusal lingers.
  EXPECT_EQ(read().size(), 1u);
}
