#include "plat/LogDestFile.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include "plat/DirEnum.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/LogDestFileMgr.h"
#include "plat/LogDestStderr.h"
#include "plat/LogSettings.h"
#include "plat/String.h"
#include "plat/Time.h"
#include "plat/textUtils.h"

namespace plat {

namespace {

std::mutex gBannerMutex;
std::string gBanner;
bool gHasBanner = false;

// Syslog priority of facility "user" (8) with the severity for the level.
int linePriority(int level) {
  if (level <= 0) return 8 + 3;
  if (level <= 5) return 8 + 4;
  if (level <= 10) return 8 + 5;
  if (level <= 30) return 8 + 6;
  return 8 + 7;
}

const char* colourCode(int level) {
  if (level <= 5) return "31;1";
  if (level <= 10) return "31";
  if (level <= 30) return "36";
  return "0";
}

// Rotated copies are "<base>.<stamp>"; a stamp taken twice in one second
// was made unique as "<base>(<n>).<stamp>", which must go as well.
bool isRotatedName(const char* name, const std::string& base) {
  if (strncmp(name, base.c_str(), base.size()) != 0) return false;
  const char* rest = name + base.size();
  if (*rest == '.') return true;
  if (*rest != '(') return false;
  const char* p = rest + 1;
  while (*p >= '0' && *p <= '9')
    p++;
  return p > rest + 1 && p[0] == ')' && p[1] == '.';
}

// The host name up to its first '.', as os::getHostName gives it (os sits
// above plat).
std::string shortHostName() {
  char buf[257];
  if (gethostname(buf, sizeof(buf) - 1) != 0) buf[0] = 0;
  buf[256] = 0;
  if (char* dot = strchr(buf, '.')) *dot = 0;
  return buf;
}

}  // namespace

LogDestFile::LogDestFile(const char* name, const char* programName, FILE* stream)
    : LogDest(name),
      programName_(programName ? programName : ""),
      hostName_(shortHostName()),
      stream_(stream, false),
      colour_(stream && termSupportsColour(fileno(stream))) {}

LogDestFile::~LogDestFile() {
  closeStream();
}

void LogDestFile::closeStream() {
  try {
    stream_.close();
  } catch (Exception&) {
    // The file is gone either way; a failed final flush loses its tail.
  }
}

void LogDestFile::setFileName(const char* path) {
  MutexLocker lock(mutex_);
  if (!path && !hasFileName_) return;
  if (path && hasFileName_ && fileName_ == path) return;
  closeStream();
  hasFileName_ = path != nullptr;
  fileName_ = path ? path : "";
  bannerWritten_ = false;
}

std::string LogDestFile::getFileName() {
  MutexLocker lock(mutex_);
  return fileName_;
}

bool LogDestFile::isReady() {
  MutexLocker lock(mutex_);
  return hasFileName_ || stream_.isOpen();
}

void LogDestFile::write(int level, const char* srcName, const char* text) {
  MutexLocker lock(mutex_);
  if (!stream_.isOpen()) open();
  if (stream_.isOpen()) writeLine(level, srcName, text);
}

bool LogDestFile::tryOpen(const std::string& path, char (&error)[256]) {
  try {
    mkDirs(pathDirName(path.c_str()).str(), true, false);
    try {
      rotateLogFile(path.c_str(), logKeepDays(), timeNow());
    } catch (...) {
      // Rotation is best effort; the new log must still open.
    }
    stream_.open(path.c_str(), File::kWrite, File::kCreate | File::kTruncate);
    return true;
  } catch (Exception& e) {
    error[0] = 0;
    Exception::formatFull(error, e);
    return false;
  }
}

bool LogDestFile::open() {
  MutexLocker lock(mutex_);
  if (stream_.isOpen()) return true;
  if (!hasFileName_ || fileName_.empty()) return false;
  char firstError[256];
  if (tryOpen(fileName_, firstError)) return true;
  fprintf(stderr, "Error opening log file: %s\n", firstError);
  fflush(stderr);
  if (logFileParam().hasValue() || logDirParam().hasValue()) {
    char secondError[256];
    bool opened = false;
    try {
      std::string fallback =
          LogDestFileMgr::computePath(logDirParam().defaultValue(), logFileParam().defaultValue());
      fprintf(stderr, "Reverting to default log file %s\n", fallback.c_str());
      opened = tryOpen(fallback, secondError);
    } catch (Exception& e) {
      secondError[0] = 0;
      Exception::formatFull(secondError, e);
    }
    if (opened) {
      writeLine(0, "LogDestFile: Error opening log file", firstError);
    } else {
      fprintf(stderr, "Error opening default log file: %s\n", secondError);
    }
    fflush(stderr);
  }
  return stream_.isOpen();
}

void LogDestFile::writeLine(int level, const char* srcName, const char* text) {
  FILE* out = stream_.get();
  {
    std::lock_guard<std::mutex> lock(gBannerMutex);
    if (gHasBanner && !bannerWritten_) {
      DString banner(gBanner.c_str());
      wrapText(banner, 79, 0);
      fprintf(out, "%s\n", banner.str());
      bannerWritten_ = true;
    }
  }
  if (colour_) writeAnsiColour(out, colourCode(level), false);
  int64_t now = timeNow();
  if (compactLog()) {
    struct tm t = breakDownLocalTime(now);
    int ms = static_cast<int>((now / 10000) % 1000);
    fprintf(out, "%02d:%02d:%02d.%03d %s: %s\n", t.tm_hour, t.tm_min, t.tm_sec, ms, srcName, text);
  } else {
    formatIsoTimeUtc(timeText_, now, true);
    fprintf(out, "<%d> %s %s %s[%lld]: %s: %s\n", linePriority(level), timeText_.str(),
            hostName_.c_str(), programName_.c_str(), static_cast<long long>(getpid()), srcName,
            text);
  }
  if (colour_) writeAnsiColour(out, "0", false);
  fflush(out);
}

void rotateLogFile(const char* path, int keepDays, int64_t now) {
  String dir = pathDirName(path);
  String base = pathBaseName(path);
  std::string baseName = base.str();
  int64_t keep;
  int64_t cutoff;
  if (__builtin_mul_overflow(static_cast<int64_t>(keepDays), kTimeDay, &keep) ||
      __builtin_sub_overflow(now, keep, &cutoff)) {
    cutoff = INT64_MIN;
  }
  {
    os::DirEnum entries(dir.str());
    while (const char* name = entries.next()) {
      if (!isRotatedName(name, baseName)) continue;
      try {
        if (fileGetTime(entries.path()) < cutoff) fileRemoveNoThrow(entries.path());
      } catch (Exception&) {
        // Gone meanwhile, or unreadable: leave it.
      }
    }
  }
  if (!pathExists(path)) return;
  struct tm t = breakDownLocalTime(fileGetTime(path));
  char name[512];
  snprintf(name, sizeof(name), "%s.%04d%02d%02d%02d%02d%02d", baseName.c_str(), t.tm_year + 1900,
           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  String target = fileUniqueName(dir.str(), name, "(", ")", 99);
  fileRenameNoThrow(path, target.str());
}

void setLogBanner(const char* text) {
  std::lock_guard<std::mutex> lock(gBannerMutex);
  if (!text) {
    gHasBanner = false;
    gBanner.clear();
    return;
  }
  if (gHasBanner && gBanner == text) return;
  gBanner = text;
  gHasBanner = true;
}

bool termSupportsColour(int fd) {
  if (!isatty(fd)) return false;
  const char* term = getenv("TERM");
  return term && (strstr(term, "xterm") || strstr(term, "ansi") || strstr(term, "color"));
}

void writeAnsiColour(FILE* stream, const char* code, bool flush) {
  fprintf(stream, "\033[%sm", code);
  if (flush) fflush(stream);
}

void hexDump(const void* buffer, int length, const char* firstPrefix, const char* nextPrefix) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  for (int row = 0; row < length; row += 16) {
    const char* prefix = row == 0 ? firstPrefix : nextPrefix;
    if (prefix) {
      fputs(prefix, stderr);
    } else {
      fprintf(stderr, "%04x ", row);
    }
    char chars[17];
    int n = 0;
    for (int i = 0; i < 16; i++) {
      if (row + i < length) {
        unsigned char b = bytes[row + i];
        fprintf(stderr, "%02x ", b);
        chars[n++] = b >= 0x20 && b <= 0x7e ? static_cast<char>(b) : '.';
      } else {
        fputs("   ", stderr);
      }
      if (i % 4 == 3) fputc(' ', stderr);
    }
    chars[n] = 0;
    fprintf(stderr, "%s\n", chars);
  }
  fflush(stderr);
}

LogDestFile& LogDestStderr::instance(const char* programName) {
  // Never destroyed: static destructors of other units may still log.
  static LogDestFile* dest = new LogDestFile("stderr", programName, stderr);
  return *dest;
}

}  // namespace plat
