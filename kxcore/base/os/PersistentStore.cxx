/*
 * Keeps named byte strings in files under a per-user directory and answers another process's
 * requests for them. A key is checked first, then resolved below the store directory: reading
 * walks down by descriptors, while writing replaces the file through a temporary one. Reading
 * turns failures into "not found", whereas writing raises. The message handler reads a request
 * whole, acts on the store it was given, then writes one reply. Path building uses one scratch
 * buffer per object, so two threads must not share an object.
 */
#include "os/PersistentStore.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/MsgIpc.h"
#include "os/AppInfo.h"
#include "os/PersistentStoreBlockingHelper.h"
#include "os/PersistentStoreFile.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "rdr/InStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStreamV4.h"
#include "rdr/TransactedFileOutStream.h"

namespace os {

// --- PersistentStore ---

PersistentStore::~PersistentStore() = default;

PersistentStore& PersistentStore::instance() {
  static PersistentStoreFile store(PersistentStoreFile::getDir(nullptr));
  return store;
}

// Compares whole components, so "a/../b" is refused while "a..b" and "..." pass. Empty components,
// "." and a trailing '/' pass too; get copes with those during its walk.
bool PersistentStore::isValidKey(const char* key) {
  // Keys become paths under the store directory: none may leave it.
  if (!key || !*key || key[0] == '/') return false;
  for (const char* piece = key;;) {
    const char* slash = strchr(piece, '/');
    size_t len = slash ? size_t(slash - piece) : strlen(piece);
    if (len == 2 && piece[0] == '.' && piece[1] == '.') return false;
    if (!slash) return true;
    piece = slash + 1;
  }
}

void PersistentStore::checkKey(const char* key) {
  if (!isValidKey(key)) throw plat::Exception("Invalid persistent store key");
}

// --- PersistentStoreFile ---

plat::String PersistentStoreFile::getDir(const char* name) {
  const char* configDir = userConfigDir();
  PLAT_ASSERT(configDir);
  plat::DString dir(plat::kFmt, "%s/%s.d", configDir, name ? name : getAppName(false));
  return plat::String::adopt(dir.release());
}

PersistentStoreFile::PersistentStoreFile(const char* directory) : directory_(directory) {}

std::unique_ptr<PersistentStoreFile> PersistentStoreFile::forName(const char* name) {
  return std::make_unique<PersistentStoreFile>(getDir(name));
}

// The result points into path_, so it holds only until the next call on this object.
const char* PersistentStoreFile::pathOf(const char* key) {
  path_.clear();
  path_.appendf("%s%c%s", directory_.str(), '/', key);
  return path_.str();
}

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

// Values may hold secrets: what another account owns or may change is not
// taken as ours. Directories may also be root's.
bool trusted(const struct stat& st, bool directory) {
  if (st.st_uid != geteuid() && !(directory && st.st_uid == 0)) return false;
  // Mode 0755 passes; 0775 fails on the group's write bit.
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool PersistentStoreFile::get(const char* key, plat::MBuf<unsigned char>& value) {
  value.clear();
  if (!isValidKey(key)) return false;
  // Walks down from the store directory by descriptors, without following
  // links, so each checked directory is the one the next name is read in.
  FdCloser dir{open(directory_.str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return false;
  struct stat st;
  if (fstat(dir.fd, &st) != 0 || !trusted(st, true)) return false;
  std::string rest(key);
  // Each turn takes one directory name off the front: "a//b/c" opens "a", skips the empty piece,
  // opens "b" and leaves "c" as the file's name.
  for (;;) {
    size_t slash = rest.find('/');
    if (slash == std::string::npos) break;
    std::string name = rest.substr(0, slash);
    rest.erase(0, slash + 1);
    if (name.empty() || name == ".") continue;
    FdCloser sub{openat(dir.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (sub.fd < 0 || fstat(sub.fd, &st) != 0 || !trusted(st, true)) return false;
    // sub now holds the parent directory and closes it at the end of this turn; dir keeps the
    // deeper one for the next openat.
    std::swap(dir.fd, sub.fd);
  }
  if (rest.empty()) return false;
  FdCloser file{openat(dir.fd, rest.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  int fd = file.fd;
  if (fd < 0) return false;
  // fstat looks at the open descriptor, so the checks apply to the very file that is read below,
  // even if its name is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX) return false;
  if (!trusted(st, false)) return false;
  plat::MBuf<unsigned char> data(static_cast<int>(st.st_size));
  data.setSecure(true);
  int got = 0;
  while (got < data.length()) {
    ssize_t n = read(fd, data.data() + got, data.length() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<int>(n);
  }
  // Too few bytes mean a read error or a file that shrank after fstat; no partial value is given
  // out. An empty file counts as found, with an empty value.
  if (got < data.length()) return false;
  value.assign(data.data(), data.length());
  return true;
}

void PersistentStoreFile::set(const char* key, const plat::MBuf<unsigned char>& value) {
  checkKey(key);
  const char* path = pathOf(key);
  plat::String parent = plat::pathDirName(path);
  plat::mkDirs(parent, true, false);
  rdr::TransactedFileOutStream out(path, plat::File::kPrivate);
  out.writeBytes(value.data(), value.length());
  out.commit();
}

void PersistentStoreFile::remove(const char* key) {
  checkKey(key);
  unlink(pathOf(key));
  // Parents that held only this value go too, deepest first.
  std::string parent(key);
  // For "a/b/c" this tries "a/b", then "a". rmdir fails on a directory that still holds something,
  // which ends the climb; the store directory itself is not tried.
  for (;;) {
    size_t slash = parent.rfind('/');
    if (slash == std::string::npos) break;
    parent.resize(slash);
    if (parent.empty() || parent == ".") break;
    if (rmdir(pathOf(parent.c_str())) != 0) break;
  }
}

void PersistentStoreFile::removeAll() {
  plat::rmDirRecursive(directory_, true);
}

// --- PersistentStoreBlockingHelper ---

PersistentStoreBlockingHelper::PersistentStoreBlockingHelper(io::MsgIpc* channel,
                                                             PersistentStore* store)
    : store_(store) {
  setIpc(channel);
  channel->addReader("persistentStore", this);
}

PersistentStoreBlockingHelper::~PersistentStoreBlockingHelper() = default;

bool PersistentStoreBlockingHelper::processMsg(const char*, rdr::InStream& in,
                                               io::MsgIpc* channel) {
  // The whole request is read before anything is done or answered: a
  // request that has not fully arrived is read again from its start.
  std::string key = in.readStdString32(1024, true);
  int op = in.readU8();
  rdr::MemOutStream value(0);
  if (op == 1) {
    while (!in.atEnd()) {
      in.check(true, 1);
      int n = in.nUnread();
      value.writeBytes(in.getPtr(), n);
      in.skip(n);
    }
  }
  // The store takes the key as a C string, which ends at the first NUL: without this check a key
  // "a", NUL, "b" would act on the value of "a".
  if (key.find('\0') != std::string::npos) throw plat::Exception("Invalid persistent store key");
  // An operation above 2 touches no value, so its key is not checked; the reply just echoes the
  // operation.
  if (op <= 2) PersistentStore::checkKey(key.c_str());

  if (op == 1) {
    plat::MBuf<unsigned char> bytes(reinterpret_cast<const unsigned char*>(value.data()),
                                    value.length(), true);
    store_->set(key.c_str(), bytes);
  } else if (op == 2) {
    store_->remove(key.c_str());
  }
  // The reply starts only after set or remove has returned, so an exception from them leaves no
  // half-written message on the channel.
  rdr::OutStreamV4& out = channel->writeMsg("persistentStoreResp");
  out.writeU8(static_cast<uint8_t>(op));
  if (op == 0) {
    plat::MBuf<unsigned char> found;
    found.setSecure(true);
    bool have = store_->get(key.c_str(), found);
    // The found byte lets the peer tell an existing empty value from a missing one.
    out.writeU8(have ? 1 : 0);
    if (have) out.writeBytes(found.data(), found.length());
  }
  out.endMsg(true);
  return true;
}

}  // namespace os
