#include "pubKey/AuthorizedKey.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/HostName.h"
#include "os/UserInfo.h"
#include "plat/Base64.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "pubKey/KeyId.h"
#include "pubKey/PubkeyRevocationChecker.h"
#include "pubKey/UserPublicKey.h"
#include "rdr/Exception.h"
#include "rdr/FdInStream.h"

namespace pubKey {

namespace {

constexpr const char kSpkiPrefix[] = "SPKI-SHA-1:";
constexpr int kMaxLines = 999;
constexpr int kMaxLineBytes = 255;

// Identifiers are public; a copy need not be wiped.
plat::MBuf<unsigned char> plainCopy(const plat::MBuf<unsigned char>& from) {
  return plat::MBuf<unsigned char>(from.data(), from.length(), false);
}

}  // namespace

AuthorizedKey::AuthorizedKey() = default;

AuthorizedKey::AuthorizedKey(const AuthorizedKey& other)
    : sha256Id(plainCopy(other.sha256Id)),
      spkiSha1Id(plainCopy(other.spkiSha1Id)),
      name(other.name),
      advertize(other.advertize),
      revocationChecker(other.revocationChecker) {}

AuthorizedKey& AuthorizedKey::operator=(const AuthorizedKey& other) {
  if (this != &other) {
    sha256Id = plainCopy(other.sha256Id);
    spkiSha1Id = plainCopy(other.spkiSha1Id);
    name = other.name;
    advertize = other.advertize;
    revocationChecker = other.revocationChecker;
  }
  return *this;
}

AuthorizedKey::AuthorizedKey(AuthorizedKey&& other) noexcept = default;
AuthorizedKey& AuthorizedKey::operator=(AuthorizedKey&& other) noexcept = default;
AuthorizedKey::~AuthorizedKey() = default;

namespace {

// The boolean words of configuration values; false leaves flag as it was.
bool parseBoolWord(const char* text, bool& flag) {
  static const char* const kTrue[] = {"", "1", "on", "true", "yes"};
  static const char* const kFalse[] = {"0", "off", "false", "no"};
  for (const char* word : kTrue) {
    if (strcasecmp(text, word) == 0) return flag = true, true;
  }
  for (const char* word : kFalse) {
    if (strcasecmp(text, word) == 0) return flag = false, true;
  }
  return false;
}

// Unescapes the name at text in place up to the first unescaped blank; *rest
// becomes the text after that blank, or null. False for a bad escape.
bool unescapeName(char* text, char** rest) {
  char* out = text;
  const char* in = text;
  *rest = nullptr;
  while (*in) {
    char c = *in++;
    if (c == ' ') {
      *rest = const_cast<char*>(in);
      break;
    }
    if (c == '\\') {
      switch (*in++) {
        case ' ':
          c = ' ';
          break;
        case '\\':
          c = '\\';
          break;
        case 'n':
          c = '\n';
          break;
        case 'r':
          c = '\r';
          break;
        default:
          return false;  // another letter, or the end of the line
      }
    }
    *out++ = c;
  }
  *out = '\0';
  return true;
}

void applyOptions(char* options, bool& advertize) {
  while (options && *options) {
    char* item = options;
    char* end = std::strchr(item, ';');
    options = end ? end + 1 : nullptr;
    if (end) *end = '\0';
    char* eq = std::strchr(item, '=');
    if (!eq) continue;
    *eq = '\0';
    if (strcasecmp(item, "advertize") == 0) parseBoolWord(eq + 1, advertize);
  }
}

}  // namespace

bool AuthorizedKey::parse(const char* line) {
  if (!line) return false;
  std::string copy(line);
  char* id = copy.data();
  char* name = std::strchr(id, ' ');
  char* options = nullptr;
  if (name) {
    *name++ = '\0';
    if (!unescapeName(name, &options)) return false;
  }
  AuthorizedKey entry;
  if (std::strncmp(id, kSpkiPrefix, sizeof(kSpkiPrefix) - 1) == 0) {
    if (!plat::base64Decode(id + sizeof(kSpkiPrefix) - 1, entry.spkiSha1Id) ||
        entry.spkiSha1Id.length() != 20)
      return false;
  } else {
    if (!plat::base64Decode(id, entry.sha256Id) || entry.sha256Id.length() != 32) return false;
  }
  if (name) entry.name.assign(name);
  applyOptions(options, entry.advertize);
  *this = std::move(entry);
  return true;
}

plat::String AuthorizedKey::format() const {
  std::string line;
  if (!sha256Id.empty()) {
    plat::String id = plat::String::adopt(plat::base64Encode(sha256Id.length(), sha256Id.data()));
    line += id.str();
  } else {
    plat::String id =
        plat::String::adopt(plat::base64Encode(spkiSha1Id.length(), spkiSha1Id.data()));
    line += kSpkiPrefix;
    line += id.str();
  }
  line += ' ';
  for (const char* p = name.str(); *p; p++) {
    switch (*p) {
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case ' ':
        line += "\\ ";
        break;
      case '\\':
        line += "\\\\";
        break;
      default:
        line += *p;
    }
  }
  if (advertize) line += " advertize=true";
  return plat::String(line.c_str(), int(line.size()));
}

AuthorizedKey AuthorizedKey::fromPublicKey(const UserPublicKey& key, const char* name,
                                           bool advertize) {
  AuthorizedKey entry;
  entry.sha256Id = key.keyId(kSha256KeyId).sha256Id;
  entry.advertize = advertize;
  if (name) {
    entry.name.assign(name);
  } else {
    std::string label = key.user.str();
    if (label.find('@') == std::string::npos) {
      if (!label.empty()) label += '@';
      label += os::getHostName().str();
    }
    entry.name.assign(label.c_str());
  }
  return entry;
}

namespace {

// While it lives, files are opened with the account's identity, so that a
// server running as root reads only what the account itself could read.
class FsIdentity {
 public:
  explicit FsIdentity(long uid) {
    if (geteuid() != 0 || uid == 0) return;
    os::UserInfo account;
    account.lookup(false, nullptr, uid_t(uid));
    gid_t gid = account.gid();
    oldGid = gid_t(setfsgid(gid));
    oldUid = uid_t(setfsuid(uid_t(uid)));
    switched = true;
    if (uid_t(setfsuid(uid_t(-1))) != uid_t(uid) || gid_t(setfsgid(gid_t(-1))) != gid) {
      restore();
      throw plat::Exception("Cannot take the account's identity to read its keys");
    }
  }
  ~FsIdentity() { restore(); }
  FsIdentity(const FsIdentity&) = delete;
  FsIdentity& operator=(const FsIdentity&) = delete;

 private:
  void restore() {
    if (!switched) return;
    setfsuid(oldUid);
    setfsgid(oldGid);
    switched = false;
  }
  uid_t oldUid = 0;
  gid_t oldGid = 0;
  bool switched = false;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
  int fd;
};

// The message of a missing file, keeping the system error's type.
class KeyFileNotFound : public plat::SystemException {
 public:
  KeyFileNotFound(const char* path, int err) : plat::SystemException("open", err) {
    setMessage((std::string(plat::normalisePath(path).str()) + " file not found").c_str());
  }
};

// Opens one component below dirFd (or the path itself with AT_FDCWD)
// without following a final symbolic link. A missing component raises the
// not-found failure of path.
int openComponent(int dirFd, const char* name, int flags, const char* path, const char* shown) {
  int fd = openat(dirFd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) return fd;
  int err = errno;
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR) && fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    throw plat::Exception(plat::kFmt, "%s: is a symbolic link", shown);
  if (err == ENOENT || err == ENOTDIR) throw KeyFileNotFound(path, err);
  throw plat::SystemExceptionFmt("open(%s)", err, shown);
}

// What a planted or shared file would give away: an owner other than the
// account or root, write access for group or others, the wrong kind.
void checkOpened(int fd, long ownerUid, bool directory, const char* shown) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw plat::SystemExceptionFmt("fstat(%s)", errno, shown);
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    throw plat::Exception(plat::kFmt, "%s: not a %s", shown,
                          directory ? "directory" : "regular file");
  if ((st.st_uid != uid_t(ownerUid) && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)))
    throw plat::Exception(plat::kFmt, "%s: permissions are not restrictive enough", shown);
}

// The file, opened through the two folders above it (the profile folder and
// the home that holds it), each checked on the opened descriptor.
int openKeyFile(const char* path, long ownerUid) {
  plat::String file = plat::normalisePath(path);
  plat::String profile = plat::pathDirName(file.str());
  plat::String home = plat::pathDirName(profile.str());
  plat::String fileName = plat::pathBaseName(file.str());
  plat::String profileName = plat::pathBaseName(profile.str());
  auto plainName = [](const plat::String& n) {
    return !n.empty() && !std::strchr(n.str(), '/') && std::strcmp(n.str(), ".") != 0 &&
           std::strcmp(n.str(), "..") != 0;
  };
  if (!plainName(fileName) || !plainName(profileName) || home.empty())
    throw plat::Exception(plat::kFmt, "%s: not a file in a user's profile folder", path);

  FsIdentity identity(ownerUid);
  // The home itself may be reached through links the administrator made.
  Fd homeFd(open(home.str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (homeFd.fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) throw KeyFileNotFound(path, err);
    throw plat::SystemExceptionFmt("open(%s)", err, home.str());
  }
  checkOpened(homeFd.fd, ownerUid, true, home.str());
  Fd profileFd(
      openComponent(homeFd.fd, profileName.str(), O_RDONLY | O_DIRECTORY, path, profile.str()));
  checkOpened(profileFd.fd, ownerUid, true, profile.str());
  Fd fileFd(openComponent(profileFd.fd, fileName.str(), O_RDONLY, path, file.str()));
  checkOpened(fileFd.fd, ownerUid, false, file.str());
  return fileFd.release();
}

}  // namespace

std::vector<AuthorizedKey> readAuthorizedKeys(const char* path, long ownerUid) {
  rdr::FdInStreamOwn in(openKeyFile(path, ownerUid));
  std::vector<AuthorizedKey> keys;
  plat::DString line;
  for (int n = 0; n < kMaxLines; n++) {
    try {
      in.readLine(line, kMaxLineBytes, nullptr, true);
    } catch (rdr::EndOfStream&) {
      break;
    }
    AuthorizedKey entry;
    if (entry.parse(line.str())) keys.push_back(std::move(entry));
  }
  return keys;
}

}  // namespace pubKey
