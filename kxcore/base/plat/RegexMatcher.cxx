#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plat/Exception.h"
#include "plat/NonCopyable.h"
#include "plat/Regex.h"
#include "plat/SmallVector.h"
#include "plat/impl/RegexProgram.h"
#include "plat/utf8.h"

namespace plat {

namespace {

using namespace impl;

// A byte sequence that is not UTF-8 (and the text end): only '.' and
// negated classes accept it.
constexpr int32_t kNoChar = INT32_MAX;

bool isLineBreak(int32_t c) {
  return c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029;
}

bool isWordChar(int32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isAsciiLetter(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int32_t foldAscii(int32_t c) {
  return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool inRanges(const int32_t* pairs, int32_t n, int32_t c) {
  for (int32_t i = 0; i < n; i++)
    if (c >= pairs[2 * i] && c <= pairs[2 * i + 1]) return true;
  return false;
}

// Whether the template refers to a group ('$' and a digit, "$$" skipped).
bool templateNeedsGroups(const char* templ) {
  for (const char* t = templ; t && *t; t++) {
    if (*t != '$') continue;
    if (t[1] == '$')
      t++;
    else if (t[1] >= '0' && t[1] <= '9')
      return true;
  }
  return false;
}

}  // namespace

// Runs a program over a text: every thread advances together over each
// character, and an instruction is visited at most once per character. The
// arrays are kept inline for short patterns and reused by every search of
// one operation. On long texts the steps without captures are cached as
// states of a lazily built DFA, so most characters cost one table lookup.
class Regex::Matcher : NonCopyable {
 public:
  // wantedSave: capture slots kept per thread (2 per group, the whole match
  // being group 0), or 0 when only the fact of a match counts.
  Matcher(const Regex& re, int wantedSave, const char* text, const char* end)
      : prog_(re.program_.data()),
        progLen_(int32_t(re.program_.size())),
        searchEntry_(re.searchEntry_),
        flags_(re.flags_),
        wantedSave_(wantedSave),
        begin_(text ? text : ""),
        end_(end ? end : begin_ + strlen(begin_)) {
    if (end_ - begin_ >= INT32_MAX) throw Exception("regex text too long");
    visited_.resize(size_t(progLen_) + 1, -1);
    slots_.resize(size_t(wantedSave_), -1);
    best_.resize(size_t(wantedSave_), -1);
    // Assertions that look at the next character make a step depend on more
    // than the character consumed; such programs are not cached.
    contextFree_ = true;
    for (int32_t pc = 0; pc < progLen_; pc += regexOpLength(prog_ + pc)) {
      int32_t op = prog_[pc];
      if (op == kOpLineEnd || op == kOpWordBoundary || op == kOpNotWordBoundary)
        contextFree_ = false;
    }
  }

  const char* textBegin() const { return begin_; }
  const char* textEnd() const { return end_; }
  const char* at(int32_t offset) const { return offset < 0 ? nullptr : begin_ + offset; }
  int32_t slot(int i) const { return best_[size_t(i)]; }

  // The first match starting at from or later, in the captures of slot().
  bool find(const char* from) {
    const char* limit = end_;
    if (useDfa()) {
      // Without captures the cached states find whether and where the match
      // ends; the capturing run then stops there.
      limit = runDfa(searchEntry_, from, true, false, &from);
      if (!limit) return false;
    }
    start(searchEntry_, from, true, wantedSave_);
    bool found = matched_;
    while (!cur_->empty() && pos_ < limit) {
      step();
      found = found || matched_;
    }
    return found;
  }

  // Whether there is any match; stops at the first one.
  bool any() {
    if (useDfa()) return runDfa(searchEntry_, begin_, true, true) != nullptr;
    start(searchEntry_, begin_, true, 0);
    while (!matched_ && !cur_->empty() && pos_ < end_)
      step();
    return matched_;
  }

  // Whether the anchored program matches the whole text.
  bool whole(int32_t anchoredEntry) {
    if (useDfa()) return runDfa(anchoredEntry, begin_, false, false) == end_;
    start(anchoredEntry, begin_, false, 0);
    while (!cur_->empty() && pos_ < end_)
      step();
    return pos_ == end_ && matched_;
  }

  // Start of the character after p (p < end).
  const char* nextCharStart(const char* p) const {
    decode(p);
    return p;
  }

  void expandTemplate(const char* templ, std::string& out, int groupCount) const;

 private:
  using ThreadList = SmallVector<int32_t, 336>;

  // The character at p, moving p behind it (a bad sequence counts as one
  // character of the bytes the decoder looked at).
  int32_t decode(const char*& p) const {
    unsigned char c = static_cast<unsigned char>(*p++);
    if (c < 0x80) return c;
    int32_t cp = utf8Decode(c, p, int(end_ - p + 1));
    return cp < 0 ? kNoChar : cp;
  }

  int32_t charBefore(const char* p) const {
    if (p == begin_) return -1;
    const char* q = utf8PrevCharStart(p, begin_);
    int32_t c = decode(q);
    return q == p ? c : kNoChar;
  }

  int32_t charAfter() {
    if (!nextKnown_) {
      const char* p = pos_;
      nextChar_ = pos_ < end_ ? decode(p) : -1;
      nextKnown_ = true;
    }
    return nextChar_;
  }

  bool assertionHolds(int32_t op) {
    bool multiline = flags_ & Regex::kMultiline;
    switch (op) {
      case kOpLineStart:
        return pos_ == begin_ || (multiline && isLineBreak(prevChar_));
      case kOpLineEnd:
        return pos_ == end_ || (multiline && isLineBreak(charAfter()));
      case kOpWordBoundary:
        return isWordChar(prevChar_) != isWordChar(charAfter());
      default:  // kOpNotWordBoundary
        return isWordChar(prevChar_) == isWordChar(charAfter());
    }
  }

  bool accepts(int32_t pc, int32_t c) const {
    const int32_t* op = prog_ + pc;
    bool ignoreCase = flags_ & Regex::kIgnoreCase;
    switch (op[0]) {
      case kOpAnyButLineBreak:
        return !isLineBreak(c);
      case kOpAny:
        return true;
      case kOpChar:
        return op[1] == c;
      case kOpCharFold:
        return op[1] == c || (ignoreCase && foldAscii(op[1]) == foldAscii(c));
      case kOpInRanges:
      case kOpNotInRanges: {
        bool in = inRanges(op + 2, op[1], c);
        if (!in && ignoreCase && isAsciiLetter(c)) in = inRanges(op + 2, op[1], c ^ 0x20);
        return in == (op[0] == kOpInRanges);
      }
      default:
        PLAT_ASSERT(false);
        return false;
    }
  }

  void start(int32_t entry, const char* from, bool stopAtFirst, int numSave) {
    stopAtFirst_ = stopAtFirst;
    numSave_ = numSave;
    pos_ = from;
    offset_ = int32_t(from - begin_);
    prevChar_ = charBefore(from);
    nextKnown_ = false;
    for (int32_t& v : visited_)
      v = -1;
    for (int32_t& s : slots_)
      s = -1;
    generation_ = 0;
    matched_ = false;
    cur_ = &lists_[0];
    next_ = &lists_[1];
    cur_->clear();
    forks_.clear();
    addThread(entry, *cur_);
  }

  void step() {
    const char* p = pos_;
    int32_t c = decode(p);
    pos_ = p;
    offset_ = int32_t(p - begin_);
    prevChar_ = c;
    nextKnown_ = false;
    generation_++;
    matched_ = false;
    next_->clear();
    size_t stride = size_t(numSave_) + 1;
    int32_t* slots = slots_.data();
    for (size_t i = 0; i < cur_->size(); i += stride) {
      const int32_t* thread = cur_->data() + i;
      int32_t pc = thread[0];
      if (!accepts(pc, c)) continue;
      for (int s = 0; s < numSave_; s++)
        slots[s] = thread[1 + s];
      addThread(pc + regexOpLength(prog_ + pc), *next_);
      // Threads after a match have lower priority than it.
      if (matched_ && stopAtFirst_) break;
    }
    std::swap(cur_, next_);
  }

  void pushFork(int32_t pc) {
    forks_.append(pc);
    for (int s = 0; s < numSave_; s++)
      forks_.append(slots_[size_t(s)]);
  }

  void clearSlots(int32_t from, int32_t count) {
    int32_t* slots = slots_.data();
    for (int32_t s = from; s < from + count && s < numSave_; s++)
      slots[s] = -1;
  }

  // Follows the non-consuming instructions from pc, the preferred path of
  // each fork first, and queues the consuming ones reached on list.
  void addThread(int32_t pc, ThreadList& list) {
    int32_t* visited = visited_.data();
    int32_t* slots = slots_.data();
    const int32_t* prog = prog_;
    for (;;) {
      for (;;) {
        if (visited[pc] == generation_) break;
        visited[pc] = generation_;
        if (pc == progLen_) {
          for (int s = 0; s < numSave_; s++)
            best_[size_t(s)] = slots[s];
          matched_ = true;
          if (stopAtFirst_) forks_.clear();  // the paths left are worse
          break;
        }
        int32_t op = prog[pc];
        if (op < 0) {
          pc = -op;
          continue;
        }
        if (op == kOpFork) {
          pushFork(pc + 2);
          pc = prog[pc + 1];
        } else if (op == kOpForkLazy) {
          pushFork(prog[pc + 1]);
          pc += 2;
        } else if (op == kOpSave) {
          if (prog[pc + 1] < numSave_) slots[prog[pc + 1]] = offset_;
          pc += 2;
        } else if (op == kOpGroupSave) {
          if (prog[pc + 1] < numSave_) slots[prog[pc + 1]] = offset_;
          clearSlots(prog[pc + 1] + 1, prog[pc + 2]);
          pc += 3;
        } else if (op == kOpGroupClear) {
          clearSlots(prog[pc + 1], prog[pc + 2]);
          pc += 3;
        } else if (op >= kOpLineStart && op <= kOpNotWordBoundary) {
          if (!assertionHolds(op)) break;
          pc++;
        } else {
          list.append(pc);
          for (int s = 0; s < numSave_; s++)
            list.append(slots[s]);
          break;
        }
      }
      if (forks_.empty()) return;
      size_t top = forks_.size() - size_t(numSave_) - 1;
      const int32_t* fork = forks_.data() + top;
      pc = fork[0];
      for (int s = 0; s < numSave_; s++)
        slots[s] = fork[1 + s];
      while (forks_.size() > top)
        forks_.popBack();
    }
  }

  // Cached steps without captures: each state is a thread list (and
  // whether its step matched), with its successors for ASCII characters.
  struct DfaState {
    std::vector<int32_t> pcs;
    bool matched;
    bool stops;           // matched, or no thread left
    DfaState* next[128];  // null until computed
    bool onlyNew[128];    // whether that step kept no thread but the search's own
  };

  // Short texts run without the cache, so they need no allocation.
  static constexpr ptrdiff_t kDfaMinText = 256;
  // Bounds the cache; a run that needs more states goes on uncached.
  static constexpr size_t kMaxDfaStates = 1024;

  bool useDfa() const { return contextFree_ && end_ - begin_ >= kDfaMinText; }

  // The state of the current list, null when the cache is full.
  DfaState* intern() {
    std::string key(reinterpret_cast<const char*>(cur_->data()), cur_->size() * sizeof(int32_t));
    key += matched_ ? '1' : '0';
    auto it = dfaIndex_.find(key);
    if (it != dfaIndex_.end()) return it->second;
    if (dfa_.size() >= kMaxDfaStates) return nullptr;
    auto state = std::make_unique<DfaState>();
    state->pcs.assign(cur_->begin(), cur_->end());
    state->matched = matched_;
    state->stops = matched_ || cur_->empty();
    std::fill(std::begin(state->next), std::end(state->next), nullptr);
    std::fill(std::begin(state->onlyNew), std::end(state->onlyNew), false);
    DfaState* raw = state.get();
    dfa_.push_back(std::move(state));
    dfaIndex_.emplace(std::move(key), raw);
    return raw;
  }

  // Whether, of the current threads (without captures), only the search
  // prefix takes the character at p: the next list then holds only threads
  // that start behind it.
  bool onlySearchTakes(const char* p) const {
    int32_t c = decode(p);
    for (int32_t pc : *cur_)
      if (pc != 0 && accepts(pc, c)) return false;
    return true;
  }

  // Runs without captures from entry at from until the text end, until no
  // thread is left or (stopAtMatch) until the first match. Returns the
  // position of the last match, or null. The steps are those of step().
  //
  // With restart, a search also reports the last position up to the first
  // match where every thread had started right there (no older thread took
  // the character before it): a capturing run started at that position
  // ends exactly as one started at from.
  const char* runDfa(int32_t entry, const char* from, bool stopAtFirst, bool stopAtMatch,
                     const char** restart = nullptr) {
    if (dfaStopAtFirst_ != stopAtFirst) {
      dfa_.clear();
      dfaIndex_.clear();
      dfaStopAtFirst_ = stopAtFirst;
    }
    start(entry, from, stopAtFirst, 0);
    const char* lastMatch = matched_ ? pos_ : nullptr;
    if (lastMatch && stopAtMatch) return lastMatch;
    DfaState* state = intern();  // while null, *cur_ holds the threads
    const char* p = pos_;
    const char* end = end_;
    for (;;) {
      // Cached steps over ASCII text.
      bool trackRestart = restart && !lastMatch;
      while (state && p < end) {
        unsigned char b = static_cast<unsigned char>(*p);
        if (b >= 0x80) break;
        DfaState* next = state->next[b];
        if (!next) break;
        if (trackRestart && state->onlyNew[b]) *restart = p + 1;
        p++;
        state = next;
        if (next->stops) {
          if (next->matched) {
            lastMatch = p;
            if (stopAtMatch) return lastMatch;
            trackRestart = false;
          }
          if (next->pcs.empty()) return lastMatch;
        }
      }
      if (p >= end) return lastMatch;
      if (state) {
        if (state->pcs.empty()) return lastMatch;
        cur_->clear();
        for (int32_t pc : state->pcs)
          cur_->append(pc);
      } else if (cur_->empty()) {
        return lastMatch;
      }
      // A step computed: the first over this character, a non-ASCII one,
      // or any once the cache is full.
      unsigned char b = static_cast<unsigned char>(*p);
      pos_ = p;
      bool onlyNew = onlySearchTakes(p);
      step();
      p = pos_;
      if (state) {
        DfaState* next = intern();
        if (next && b < 0x80) {
          state->next[b] = next;
          state->onlyNew[b] = onlyNew;
        }
        state = next;
      }
      if (matched_) {
        lastMatch = p;
        if (stopAtMatch) return lastMatch;
      } else if (onlyNew && restart && !lastMatch) {
        *restart = p;
      }
    }
  }

  const int32_t* prog_;  // not owned; the Regex outlives its matcher
  int32_t progLen_;
  int32_t searchEntry_;
  int flags_;
  int wantedSave_;   // slots of the capturing runs
  int numSave_ = 0;  // slots of the current run
  bool contextFree_ = true;
  const char* begin_;  // not owned; the caller's text
  const char* end_;

  const char* pos_ = nullptr;
  int32_t offset_ = 0;
  int32_t prevChar_ = -1;
  int32_t nextChar_ = -1;
  bool nextKnown_ = false;
  int32_t generation_ = 0;
  bool matched_ = false;
  bool stopAtFirst_ = true;

  SmallVector<int32_t, 128> visited_;
  ThreadList lists_[2];
  ThreadList* cur_ = &lists_[0];
  ThreadList* next_ = &lists_[1];
  ThreadList forks_;
  SmallVector<int32_t, 20> slots_;
  SmallVector<int32_t, 20> best_;

  std::vector<std::unique_ptr<DfaState>> dfa_;
  std::unordered_map<std::string, DfaState*> dfaIndex_;  // states of dfa_
  bool dfaStopAtFirst_ = true;
};

void Regex::Matcher::expandTemplate(const char* templ, std::string& out, int groupCount) const {
  int32_t matchStart = slot(0);
  int32_t matchEnd = slot(1);
  PLAT_ASSERT(matchStart != -1 && matchEnd != -1);
  const char* t = templ;
  while (*t) {
    const char* run = t;
    while (*t && *t != '$')
      t++;
    out.append(run, t);
    if (!*t) break;
    char c = t[1];
    if (c == '$') {
      out += '$';
      t += 2;
    } else if (c == '&') {
      out.append(begin_ + matchStart, begin_ + matchEnd);
      t += 2;
    } else if (c == '`') {
      out.append(begin_, begin_ + matchStart);
      t += 2;
    } else if (c == '\'') {
      out.append(begin_ + matchEnd, end_);
      t += 2;
    } else if (c >= '0' && c <= '9') {
      const char* d = t + 1;
      int64_t num = 0;
      while (*d >= '0' && *d <= '9') {
        if (num <= INT32_MAX) num = num * 10 + (*d - '0');
        d++;
      }
      if (num < 1 || num > groupCount) {
        out += '$';
        t++;
        continue;
      }
      int n = int(num);
      PLAT_ASSERT(n * 2 + 1 < wantedSave_);
      int32_t start = slot(2 * n);
      int32_t end = slot(2 * n + 1);
      PLAT_ASSERT((end != -1) == (start != -1));
      if (start != -1) out.append(begin_ + start, begin_ + end);
      t = d;
    } else {
      out += '$';
      t++;
    }
  }
}

bool Regex::test(const char* text, const char* end) const {
  Matcher m(*this, 0, text, end);
  return m.any();
}

bool Regex::matchesWhole(const char* text, const char* end) const {
  Matcher m(*this, 0, text, end);
  return m.whole(anchoredEntry_);
}

const char* Regex::exec(const char* text, const char** end, const char** starts, const char** ends,
                        int n) const {
  int wanted = n < 0 ? 0 : n > groupCount_ ? groupCount_ : n;
  for (int i = 0; i < n; i++) {
    if (starts) starts[i] = nullptr;
    if (ends) ends[i] = nullptr;
  }
  Matcher m(*this, 2 * (wanted + 1), text, end ? *end : nullptr);
  if (!m.find(m.textBegin())) {
    if (end) *end = nullptr;
    return nullptr;
  }
  for (int g = 1; g <= wanted; g++) {
    if (starts) starts[g - 1] = m.at(m.slot(2 * g));
    if (ends) ends[g - 1] = m.at(m.slot(2 * g + 1));
  }
  if (end) *end = m.at(m.slot(1));
  return m.at(m.slot(0));
}

String Regex::matchText(const char* text) const {
  Matcher m(*this, 2, text, nullptr);
  if (!m.find(m.textBegin())) return String();
  return String(m.at(m.slot(0)), m.slot(1) - m.slot(0));
}

int Regex::replace(const char* text, const char* templ, DString& out, bool copyUnmatched,
                   int maxCount) const {
  Matcher m(*this, templateNeedsGroups(templ) ? 2 * (groupCount_ + 1) : 2, text, nullptr);
  const char* end = m.textEnd();
  const char* search = m.textBegin();
  const char* copied = search;  // the text before this is in out or dropped
  // Built apart: DString appends measure the whole text each time.
  std::string result;
  int count = 0;
  while (count < maxCount && m.find(search)) {
    const char* matchStart = m.at(m.slot(0));
    const char* matchEnd = m.at(m.slot(1));
    if (copyUnmatched) result.append(copied, matchStart);
    if (templ) m.expandTemplate(templ, result, groupCount_);
    count++;
    copied = matchEnd;
    if (matchEnd != matchStart) {
      search = matchEnd;
    } else {
      if (matchEnd == end) break;
      search = m.nextCharStart(matchEnd);
    }
  }
  if (copyUnmatched) result.append(copied, end);
  out.append(result.data(), int(result.size()));
  return count;
}

void Regex::split(const char* text, StringList& out) const {
  Matcher m(*this, 2 * (groupCount_ + 1), text, nullptr);
  const char* begin = m.textBegin();
  const char* end = m.textEnd();
  if (begin == end) {
    if (!m.find(begin)) out.add("");
    return;
  }
  const char* search = begin;
  const char* pieceStart = begin;
  while (m.find(search)) {
    const char* matchStart = m.at(m.slot(0));
    const char* matchEnd = m.at(m.slot(1));
    bool empty = matchStart == matchEnd;
    if (!(empty && (matchStart == begin || matchStart == end || matchStart == pieceStart))) {
      out.emplace_back(pieceStart, int(matchStart - pieceStart));
      for (int g = 1; g <= groupCount_; g++) {
        const char* gs = m.at(m.slot(2 * g));
        const char* ge = m.at(m.slot(2 * g + 1));
        if (gs)
          out.emplace_back(gs, int(ge - gs));
        else
          out.emplace_back();
      }
      pieceStart = matchEnd;
    }
    if (!empty) {
      search = matchEnd;
    } else {
      if (matchEnd == end) break;
      search = m.nextCharStart(matchEnd);
    }
  }
  out.emplace_back(pieceStart, int(end - pieceStart));
}

}  // namespace plat
