#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "plat/DString.h"
#include "plat/String.h"
#include "plat/StringList.h"

namespace plat {

// Regular expressions with ECMAScript-like syntax over UTF-8 texts, matched
// in time linear in the text: all threads of the compiled program advance
// together over each character, so there is no backtracking. Constructs that
// would need it (backreferences, counted quantifiers, lookahead) are refused
// when compiling. Syntax errors raise plat::Exception, a pattern that is not
// UTF-8 plat::BadUtf8.
//
// Texts are given as a pointer and an end pointer; a null end means the
// text ends at its NUL. Invalid UTF-8 in a text never fails: each bad
// sequence reads as one character that only '.' and negated classes accept.
class Regex {
 public:
  enum Flag {
    kDotAll = 1,      // s: '.' also matches line breaks
    kMultiline = 2,   // m: '^' and '$' also match at line breaks
    kIgnoreCase = 4,  // i: ASCII letters match either case
  };

  // Compiles the whole pattern.
  explicit Regex(const char* pattern, int flags = 0);

  // A '/'-delimited literal with flag letters, at pos; pos is left behind
  // the flags.
  static Regex fromLiteral(const char*& pos);
  // "s/pattern/replacement/flags" at pos; the replacement comes back with
  // its escapes decoded and pos is left behind the flags.
  static Regex fromSubstitution(const char*& pos, String& replacement);
  // Flag letters i, m and s at pos; stops at the first character that is no
  // letter, digit or '_'. pos is left there.
  static int parseFlags(const char*& pos);

  int groupCount() const { return groupCount_; }
  int flags() const { return flags_; }

  // Whether the pattern matches anywhere in the text.
  bool test(const char* text, const char* end = nullptr) const;
  // Whether the pattern matches exactly the whole text.
  bool matchesWhole(const char* text, const char* end = nullptr) const;
  // The leftmost match, preferring what a backtracking engine would (greedy
  // or lazy quantifiers, earlier alternatives): returns its start and stores
  // its end in *end, or returns null and stores null. *end on entry is the
  // text end (null: the NUL). starts[i] and ends[i] receive group i + 1 for
  // i below n (null when the group did not take part); n may be 0.
  const char* exec(const char* text, const char** end, const char** starts = nullptr,
                   const char** ends = nullptr, int n = 0) const;
  // A copy of the first match, or null.
  String matchText(const char* text) const;

  // Appends to out the text with up to maxCount matches replaced by the
  // expanded template (null: nothing); with copyUnmatched the text around the
  // matches is kept, else only the replacements are written. Returns the
  // number of matches replaced. In the template "$$" is '$', "$&" the match,
  // "$`" the text before it, "$'" the text after it and "$n" group n
  // (1 <= n <= groupCount); any other '$' stands for itself.
  int replace(const char* text, const char* templ, DString& out, bool copyUnmatched = true,
              int maxCount = INT_MAX) const;
  // Appends to out the pieces between matches, each followed by the texts
  // of the groups of the match after it (null for a group that did not take
  // part). Empty matches at either end of the text or right after the
  // previous match do not split.
  void split(const char* text, StringList& out) const;

  // A pattern that matches exactly text; forLiteral also escapes what a
  // '/'-delimited literal cannot hold.
  static String quote(const char* text, bool forLiteral = false);

  class Matcher;

 private:
  Regex() = default;
  void compile(const char* begin, const char* end, bool slashMode);

  std::vector<int32_t> program_;
  int32_t anchoredEntry_ = -1;
  int32_t searchEntry_ = -1;
  int32_t groupCount_ = 0;
  int flags_ = 0;
};

}  // namespace plat
