#include "plat/svc/paramFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <utility>
#include <vector>

#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/NonCopyable.h"
#include "plat/ParameterAlias.h"
#include "rdr/Exception.h"
#include "rdr/FileInStream.h"
#include "rdr/TransactedFileOutStream.h"

namespace plat {

namespace {

LogSrc gLog("FileConfig");

bool isSpace(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

// Holds an exclusive lock on "<path>.lock" while a file is read and rewritten. The target
// itself cannot carry the lock: every rewrite replaces it with a new file, and a lock on the
// old one would not stop a process that opens the new one. The lock file stays in place.
class RewriteLock : NonCopyable {
 public:
  explicit RewriteLock(const char* path) {
    DString lockPath(path);
    lockPath.append(".lock");
    fd_ = fileOpenFdNoThrow(lockPath.str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    // Locking needs no write access, so a lock file made by someone else still serves.
    if (fd_ < 0 && errno == EACCES) fd_ = fileOpenFdNoThrow(lockPath.str(), O_RDONLY | O_NOFOLLOW);
    // Where no lock file can be made (no such directory, no write access) the rewrite cannot
    // write either: it goes on unlocked and reports its own error, or finds nothing to write.
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd_);
      fd_ = -1;
      throw SystemExceptionFmt("flock(%s)", err, lockPath.str());
    }
  }
  ~RewriteLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }

 private:
  int fd_ = -1;
};

// The file's entries; false (and an empty map) when the file or a directory on its path is
// missing.
bool readForRewrite(const char* path, ParamFileMap& map, const ParamFileHandlers* handlers) {
  try {
    readParamFileMap(path, map, handlers);
    return true;
  } catch (SystemException& e) {
    if (e.errorNumber() != ENOENT && e.errorNumber() != ENOTDIR) throw;
    map.clear();
    return false;
  }
}

void writeUnlocked(const char* path, const ParamFileMap& map, int fileFlags) {
  rdr::TransactedFileOutStream out(path, fileFlags);
  writeParamMap(out, map);
  out.commit();
}

void appendEscaped(DString& out, const char* text, bool backslashes) {
  for (const char* p = text; p && *p; ++p) {
    switch (*p) {
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\\':
        out.append(backslashes ? "\\\\" : "\\");
        break;
      default:
        out.append(p, 1);
        break;
    }
  }
}

bool sameText(const String& a, const String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  return strcmp(a.get(), b.get()) == 0;
}

}  // namespace

const char* readParamLine(rdr::InStream& in, DString& line) {
  in.readLine(line, 0, nullptr, true);
  char* s = line.buf();
  if (!s) return nullptr;

  // Decode in place; the text only shrinks. Trailing white space is cut up to the last
  // character that was not white space, and an escape counts as such.
  const char* p = s;
  while (*p && isSpace(*p))
    ++p;
  char* o = s;
  char* end = s;
  while (*p) {
    if (*p == '\\' && p[1]) {
      switch (p[1]) {
        case 'n':
          *o++ = '\n';
          break;
        case 'r':
          *o++ = '\r';
          break;
        case '\\':
          *o++ = '\\';
          break;
        default:
          *o++ = '\\';
          *o++ = p[1];
          break;
      }
      p += 2;
      end = o;
    } else {
      bool space = isSpace(*p);
      *o++ = *p++;
      if (!space) end = o;
    }
  }
  *end = '\0';

  char* equals = strchr(s, '=');
  if (!equals) return nullptr;
  *equals = '\0';
  return equals + 1;
}

void readParamFile(rdr::InStream& in, Configuration& config, int priority) {
  DString line;
  for (;;) {
    const char* value;
    try {
      value = readParamLine(in, line);
    } catch (rdr::EndOfStream&) {
      return;
    } catch (rdr::EndOfMsg&) {
      return;
    }
    config.setParam(line.str(), value, priority);
  }
}

void Configuration::readFile(const char* path, int priority) {
  gLog.debugVerbose("Looking for %s config in %s", getName(), path);
  rdr::FileInStream in(path, 0);
  gLog.debug("Reading %s config from %s", getName(), path);
  readParamFile(in, *this, priority);
}

void readParamFileMap(const char* path, ParamFileMap& map, const ParamFileHandlers* handlers) {
  rdr::FileInStream in(path, 0);
  DString line;
  for (;;) {
    const char* value;
    try {
      value = readParamLine(in, line);
    } catch (rdr::EndOfStream&) {
      return;
    }
    const char* name = line.str();
    if (handlers) {
      auto handler = handlers->find(name);
      if (handler != handlers->end()) {
        handler->second->expand(name, value, map);
        continue;
      }
    }
    map.set(name, value);
  }
}

void writeParamFile(const char* path, const ParamFileMap& map, int fileFlags) {
  RewriteLock lock(path);
  writeUnlocked(path, map, fileFlags);
}

void setParamInFile(const char* path, const char* name, const char* value, int fileFlags) {
  RewriteLock lock(path);
  ParamFileMap map;
  readForRewrite(path, map, nullptr);
  map.set(name, value);
  writeUnlocked(path, map, fileFlags);
}

void removeParamFromFile(const char* path, const char* name, int fileFlags) {
  // Nothing to remove from a missing file, and no lock file to leave beside it.
  struct stat st;
  if (stat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
  RewriteLock lock(path);
  ParamFileMap map;
  if (!readForRewrite(path, map, nullptr)) return;
  auto entry = map.find(name);
  if (entry != map.end()) map.erase(entry);
  writeUnlocked(path, map, fileFlags);
}

void addParamToFileIfAbsent(const char* path, const char* name, const char* value, int fileFlags) {
  RewriteLock lock(path);
  ParamFileMap map;
  readForRewrite(path, map, nullptr);
  if (map.find(name) != map.end()) return;
  map.set(name, value);
  writeUnlocked(path, map, fileFlags);
}

bool saveParamChanges(const Configuration& config, const char* path, const Configuration& reference,
                      int fileFlags) {
  // What differs does not depend on the file, so a save without changes takes no lock.
  std::vector<std::pair<const char*, String> > changes;
  for (Configuration::ParamIter it(&config, true); it; it.next()) {
    const ConfigParameter* p = it.param();
    const ConfigParameter* ref = reference.findParam(p->getName(), true);
    if (!ref) continue;
    String value = p->getValueStr();
    if (!sameText(value, ref->getValueStr())) changes.emplace_back(p->getName(), std::move(value));
  }
  ParamFileMap map;
  if (changes.empty()) {
    readForRewrite(path, map, &config.getAliases());  // its errors are still reported
    return false;
  }
  RewriteLock lock(path);
  readForRewrite(path, map, &config.getAliases());
  for (const auto& change : changes)
    map.set(change.first, change.second);
  writeUnlocked(path, map, fileFlags);
  return true;
}

void writeParamLine(rdr::OutStream& out, const char* name, const char* value) {
  DString line;
  appendEscaped(line, name, false);
  if (value) {
    line.append("=");
    appendEscaped(line, value, true);
  }
  line.append("\n");
  out.writeBytes(line.str(), line.length());
}

void writeParamMap(rdr::OutStream& out, const ParamFileMap& map) {
  for (const auto& entry : map)
    writeParamLine(out, entry.first.str(), entry.second.get());
}

String escapeParamValue(const char* text) {
  if (!text) return String();
  DString out;
  appendEscaped(out, text, true);
  return String(out.str());
}

}  // namespace plat
