/*
 * Routes each message from a named source to the destinations the Log text assigns to it, or to
 * the in-memory store when none takes it. Sources link themselves into a global list as they are
 * constructed; applyLogParam() walks that list, rebuilds each destination map, replays stored
 * messages and recomputes the levels. Writers read the map without a lock, through atomics.
 * finishLogSetup() is a one-way switch: afterwards the gates follow the levels, and a source
 * without destinations drops its messages instead of storing them.
 */
#include "plat/LogSrc.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "plat/Exception.h"
#include "plat/LogDest.h"
#include "plat/LogDestMem.h"
#include "plat/LogParam.h"
#include "plat/LogSettings.h"
#include "plat/String.h"
#include "plat/textUtils.h"
#include "plat/utf8.h"

namespace plat {

namespace {

// Constant-initialised: sources register during static initialisation.
LogSrc* gFirstSrc = nullptr;
std::atomic<bool> gSetupFinished{false};

std::mutex gOverrideMutex;
bool gHasOverride = false;
std::string gOverride;

bool needsEscape(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    // 0x7e is '~', the escape character given to utf8Escape(), so a literal one is escaped too;
    // control characters, DEL and every non-ASCII byte also qualify.
    if (*p < 0x20 || *p > 0x7d) return true;
  }
  return false;
}

std::string currentLogText() {
  {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    // An override that is set but empty still counts, so setLogParam("") leaves the sources
    // without destinations whatever the parameter says.
    if (gHasOverride) return gOverride;
  }
  return logParam().value();
}

// Calls fn for every comma-separated element, empty ones included.
template <typename Fn>
void forEachElement(const std::string& text, Fn fn) {
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // For "a,,b" fn gets "a", "" and "b"; an empty text gives one call with "", which the parser
    // skips.
    fn(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// Replays to every ready "*" destination first and prunes once, at the highest level used. With
// "*:stderr:10,*:file:100" and both ready, stderr gets levels up to 10, file gets levels up to
// 100, and only entries above 100 remain. Pruning after the first replay would take the entries up
// to 10 away from file.
void replayStoredLogsFrom(const std::string& text) {
  int pruneLevel = -1;
  bool replayed = false;
  forEachElement(text, [&](const std::string& element) {
    LogParamElement e;
    if (!parseLogParamElement(element.c_str(), &e)) return;
    if (e.pattern != "*" || !e.dest->isReady()) return;
    LogDestMem::instance().replay(e.dest, e.level);
    if (!replayed || e.level > pruneLevel) pruneLevel = e.level;
    replayed = true;
  });
  if (replayed) LogDestMem::instance().prune(pruneLevel);
}

// Assertion reports of plat::fatalAssertion and plat::reportWarning.
LogSrc gAssertionLog("Assertion");

void logAssertionLine(const char* line) {
  gAssertionLog.write(0, line);
}

struct InstallAssertionLogger {
  InstallAssertionLogger() { setAssertionLogger(logAssertionLine); }
} gInstallAssertionLogger;

}  // namespace

// Pushes the source onto the front of the list without a lock. A source constructed after
// applyLogParam() has run gets no destinations until the next run.
LogSrc::LogSrc(const char* name) : name_(name) {
  next_ = gFirstSrc;
  gFirstSrc = this;
  constructed_ = true;
  updateGate();
}

LogSrc::~LogSrc() {
  clearDests();
}

// Until setup is final the gate stays at INT_MAX whatever level_ says, so that early messages
// reach write() and can be stored.
void LogSrc::updateGate() {
  gate_.store(gSetupFinished.load() ? level_.load(std::memory_order_relaxed) : INT_MAX,
              std::memory_order_relaxed);
}

void LogSrc::writef(int level, const char* format, ...) {
  if (!admits(level)) return;
  va_list args;
  va_start(args, format);
  writeV(level, format, args);
  va_end(args);
}

#if !defined(__GNUC__) || defined(__clang__)
#define ZEL_LOGSRC_WRITER_DEF(fn, lvl)       \
  void LogSrc::fn(const char* format, ...) { \
    if (!admits(lvl)) return;                \
    va_list args;                            \
    va_start(args, format);                  \
    writeV(lvl, format, args);               \
    va_end(args);                            \
  }
ZEL_LOGSRC_WRITER_DEF(error, 0)
ZEL_LOGSRC_WRITER_DEF(info, 10)
ZEL_LOGSRC_WRITER_DEF(status, 30)
ZEL_LOGSRC_WRITER_DEF(debug, 100)
ZEL_LOGSRC_WRITER_DEF(debugVerbose, 110)
#undef ZEL_LOGSRC_WRITER_DEF
#endif

void LogSrc::writeV(int level, const char* format, va_list args) {
  char buf[4096];
  buf[0] = 0;
  strCatFmtSafe(buf, sizeof(buf), format, args);
  write(level, buf);
}

void LogSrc::write(int level, const char* text) {
  if (!constructed_) plat::fatalAssertion(AssertionFail("constructed", __FILE__, __LINE__));
  int n = destCount_.load(std::memory_order_acquire);
  if (n == 0 && gSetupFinished.load(std::memory_order_relaxed)) return;
  if (!text) text = "";
  String escaped;
  if (needsEscape(text)) {
    // From here on text points into escaped, which must therefore outlive the loop and the store
    // call below. The store keeps the escaped form, so replay() can pass it on as it is.
    escaped = String::adopt(utf8Escape(text, '~'));
    text = escaped.str();
  }
  bool written = false;
  for (int i = 0; i < n && i < kMaxDests; i++) {
    LogDest* dest = dests_[i].dest.load(std::memory_order_acquire);
    // A writer that loaded an older count can meet a slot already cleared to null, and skips it.
    if (!dest || dests_[i].level.load(std::memory_order_relaxed) < level) continue;
    if (!dest->isReady()) continue;
    dest->write(level, name_, text);
    written = true;
  }
  if (!written) LogDestMem::instance().write(level, name_, text);
}

void LogSrc::writeLines(int level, const char* text) {
  if (!text || (!admits(level) && gSetupFinished.load())) return;
  std::string_view rest(text);
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty()) write(level, std::string(line).c_str());
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
}

void LogSrc::recomputeLevel() {
  int n = destCount_.load(std::memory_order_acquire);
  int level = -1;
  for (int i = 0; i < n; i++) {
    LogDest* dest = dests_[i].dest.load(std::memory_order_relaxed);
    if (!dest) continue;
    int l = dests_[i].level.load(std::memory_order_relaxed);
    int max = dest->getMaxLevel();
    // A stored level of 100 on a destination with maximum 30 counts as 30. Without destinations
    // the result stays -1, which after setup closes the gate even to level 0.
    level = std::max(level, std::min(l, max));
  }
  level_.store(level, std::memory_order_relaxed);
  updateGate();
}

void LogSrc::clearDests() {
  // The count goes to zero first, so that writers arriving now stop before any slot is emptied.
  destCount_.store(0, std::memory_order_release);
  for (DestEntry& e : dests_) {
    e.dest.store(nullptr, std::memory_order_relaxed);
    e.level.store(-1, std::memory_order_relaxed);
  }
  level_.store(-1, std::memory_order_relaxed);
  updateGate();
}

void LogSrc::setDestLevel(LogDest* dest, int level) {
  int n = destCount_.load(std::memory_order_relaxed);
  for (int i = 0; i < n; i++) {
    // A destination has one slot per source, so a later element naming it replaces the level
    // instead of adding an entry.
    if (dests_[i].dest.load(std::memory_order_relaxed) == dest) {
      dests_[i].level.store(level, std::memory_order_relaxed);
      return;
    }
  }
  PLAT_ASSERT(n < kMaxDests);
  // Fill the entry before publishing it through the count.
  dests_[n].level.store(level, std::memory_order_relaxed);
  dests_[n].dest.store(dest, std::memory_order_relaxed);
  destCount_.store(n + 1, std::memory_order_release);
}

int LogSrc::getDestLevel(const LogDest* dest) const {
  int n = destCount_.load(std::memory_order_acquire);
  for (int i = 0; i < n; i++) {
    if (dests_[i].dest.load(std::memory_order_relaxed) == dest) {
      return dests_[i].level.load(std::memory_order_relaxed);
    }
  }
  return -1;
}

LogSrc* LogSrc::first() {
  return gFirstSrc;
}

void LogSrc::forgetDest(LogDest* dest) {
  for (LogSrc* s = gFirstSrc; s; s = s->next_) {
    int n = s->destCount_.load(std::memory_order_relaxed);
    for (int i = 0; i < n; i++) {
      if (s->dests_[i].dest.load(std::memory_order_relaxed) != dest) continue;
      // Closes the gap so that the slots below the count stay filled: A, B, C without A becomes B,
      // C, and the freed last slot is nulled.
      for (int j = i; j + 1 < n; j++) {
        s->dests_[j].dest.store(s->dests_[j + 1].dest.load());
        s->dests_[j].level.store(s->dests_[j + 1].level.load());
      }
      s->destCount_.store(n - 1, std::memory_order_release);
      s->dests_[n - 1].dest.store(nullptr);
      s->recomputeLevel();
      break;
    }
  }
}

bool parseLogParamElement(const char* element, LogParamElement* out) {
  if (!element || !*element) return false;
  // pattern ':' target ':' level; a missing separator leaves the later
  // fields missing.
  std::string_view s(element);
  size_t c1 = s.find(':');
  // For "Net*:stderr:100" c1 is 4 and c2 is 11, which gives "Net*", "stderr" and "100".
  size_t c2 = c1 == std::string_view::npos ? c1 : s.find(':', c1 + 1);
  std::string_view pattern = s.substr(0, c1);
  std::string_view target;
  if (c1 != std::string_view::npos) {
    target = s.substr(c1 + 1, c2 == std::string_view::npos ? c2 : c2 - c1 - 1);
  }
  bool haveLevel = c2 != std::string_view::npos;
  std::string_view levelText = haveLevel ? s.substr(c2 + 1) : std::string_view();

  std::string levelStr(levelText);
  char* end = nullptr;
  // strtol() does not reset errno on success, so a leftover ERANGE would reject a good level.
  errno = 0;
  long level = haveLevel && !levelStr.empty() ? strtol(levelStr.c_str(), &end, 10) : -1;
  // end is still null when strtol() did not run, so the first two tests must come before *end.
  if (!haveLevel || levelStr.empty() || *end || errno == ERANGE || level < 0 || level > INT_MAX) {
    fprintf(stderr, "Failed to parse log param element: '%s'\n", element);
    return false;
  }
  if (target.empty()) return false;
  std::string targetStr(target);
  LogDest* dest = LogDest::find(targetStr.c_str());
  if (!dest) {
    fprintf(stderr, "No LogDest found: '%s'\n", targetStr.c_str());
    return false;
  }
  out->pattern.assign(pattern);
  out->dest = dest;
  out->level = static_cast<int>(level);
  return true;
}

void setLogParam(const char* text) {
  {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    gOverride = text ? text : "";
    gHasOverride = true;
  }
  // Called after the lock is released, since currentLogText() takes the same non-recursive mutex.
  applyLogParam();
}

std::string logParamOverride() {
  std::lock_guard<std::mutex> lock(gOverrideMutex);
  return gHasOverride ? gOverride : std::string();
}

void applyLogParam() {
  // Until a source's map is rebuilt, a writer on another thread can find it without destinations:
  // its message is stored before setup is final and dropped afterwards.
  for (LogSrc* s = gFirstSrc; s; s = s->nextSrc())
    s->clearDests();
  std::string text = currentLogText();
  std::vector<LogParamElement> named;
  forEachElement(text, [&named](const std::string& element) {
    LogParamElement e;
    if (!parseLogParamElement(element.c_str(), &e)) return;
    if (e.pattern != "*") {
      named.push_back(std::move(e));
      return;
    }
    for (LogSrc* s = gFirstSrc; s; s = s->nextSrc())
      s->setDestLevel(e.dest, e.level);
  });
  // "*" elements give every source its default; named patterns refine it
  // wherever they stand in the text, so "Net*:stderr:100,*:stderr:10" and
  // "*:stderr:10,Net*:stderr:100" mean the same.
  for (const LogParamElement& e : named) {
    for (LogSrc* s = gFirstSrc; s; s = s->nextSrc()) {
      if (wildcardMatch(e.pattern.c_str(), s->getName(), false)) s->setDestLevel(e.dest, e.level);
    }
  }
  replayStoredLogsFrom(text);
  for (LogSrc* s = gFirstSrc; s; s = s->nextSrc())
    s->recomputeLevel();
}

void replayStoredLogs() {
  replayStoredLogsFrom(currentLogText());
}

void finishLogSetup() {
  bool expected = false;
  if (!gSetupFinished.compare_exchange_strong(expected, true)) return;
  replayStoredLogs();
  // Discards what the replay left behind, such as entries above the highest "*" level.
  LogDestMem::instance().clear();
  for (LogSrc* s = gFirstSrc; s; s = s->nextSrc())
    s->updateGate();
}

bool isLogSetupFinished() {
  return gSetupFinished.load();
}

void reportFailure(LogSrc& source, const char* message) {
  if (isLogSetupFinished()) {
    source.error("%s", message);
  } else {
    fprintf(stderr, "%s\n", message);
  }
}

// A name joins the current line only if a comma after it fits as well. At width 40 a first name of
// 3 letters fills 5 columns and leaves room at 33, so the next name may have up to 32. A name
// wider than the line is printed uncut.
void printLogNames(int width, FILE* out) {
  int room = 0;
  bool first = true;
  for (LogSrc* s = gFirstSrc; s; s = s->nextSrc()) {
    int n = static_cast<int>(strlen(s->getName()));
    if (first) {
      fprintf(out, "  %s", s->getName());
      room = width - n - 4;
      first = false;
    } else if (n < room) {
      fprintf(out, ", %s", s->getName());
      room -= n + 2;
    } else {
      fprintf(out, ",\n  %s", s->getName());
      room = width - n - 4;
    }
  }
  fputc('\n', out);
}

}  // namespace plat
