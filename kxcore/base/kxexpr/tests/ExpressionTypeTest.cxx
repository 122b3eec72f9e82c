#include "kxexpr/ExpressionType.h"

#include <string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "kxexpr/ExpressionSet.h"
#include "rdr/CircularInStream.h"
#include "rdr/Exception.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KXEXPR_FREE_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KXEXPR_FREE_HOOK 1
#endif
#ifdef KXEXPR_FREE_HOOK
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

using kxexpr::ExpressionBool;
using kxexpr::ExpressionNum;
using kxexpr::ExpressionRegex;
using kxexpr::ExpressionStr;
using kxexpr::ExpressionType;
using Value = plat::SharedPtr<ExpressionType>;

Value boolV(bool v) {
  return Value(new ExpressionBool(v));
}
Value numV(int32_t v) {
  return Value(new ExpressionNum(v));
}
Value strV(const char* v) {
  return Value(new ExpressionStr(v));
}
Value regexV(const char* v) {
  return Value(new ExpressionRegex(v));
}

TEST(IsValidIdentifier, FirstALetterThenLettersDigitsAndUnderscores) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {nullptr, false},
      {"", false},
      {"a", true},
      {"Z9_", true},
      {"pass_word2", true},
      {"_a", false},
      {"1a", false},
      {"a-b", false},
      {"a b", false},
      {"a.", false},
      {"\xc3\xa9t\xc3\xa9", false},
      {"a\xc3\xa9", false},
      {"ab\x7f", false},
      {"ZZ", true},
      {"a`", false},
      {"a[", false},
      {"a@", false},
      {"a{", false},
      {"a/", false},
      {"a:", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kxexpr::isValidIdentifier(c.text), c.valid) << (c.text ? c.text : "(null)");
}

TEST(ExpressionValues, TruthNumberAndTypeCode) {
  struct Case {
    const char* name;
    Value value;
    bool truth;
    int32_t number;
    int code;
  } cases[] = {
      {"bool true", boolV(true), true, 1, 1},
      {"bool false", boolV(false), false, 0, 1},
      {"num 0", numV(0), false, 0, 2},
      {"num -7", numV(-7), true, -7, 2},
      {"num min", numV(INT32_MIN), true, INT32_MIN, 2},
      {"no text", strV(nullptr), false, 0, 3},
      {"empty text", strV(""), false, 0, 3},
      {"ascii", strV("abc"), true, 3, 3},
      {"two-byte chars count once", strV("\xc3\xa9t\xc3\xa9"), true, 3, 3},
      {"four-byte char", strV("\xf0\x9f\x98\x80!"), true, 2, 3},
      {"stops at ill-formed byte",
       strV("a\xc3\xa9\xff"
            "b"),
       true, 2, 3},
      {"stops at cut sequence", strV("ab\xe2\x82"), true, 2, 3},
      {"stops at overlong form", strV("a\xc0\xaf"), true, 1, 3},
      {"regex", regexV("a.*"), true, 0, 4},
      {"empty regex", regexV(""), true, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value->toBool(), c.truth);
    EXPECT_EQ(c.value->toNumber(), c.number);
    EXPECT_EQ(c.value->type(), c.code);
  }
}

TEST(ExpressionValues, Equals) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  } cases[] = {
      {boolV(true), boolV(true), true},
      {boolV(true), boolV(false), false},
      {boolV(true), numV(5), true},
      {boolV(false), numV(0), true},
      {boolV(true), strV("abc"), true},
      {boolV(false), strV(""), true},
      {boolV(true), regexV("x"), true},
      {numV(5), numV(5), true},
      {numV(5), numV(6), false},
      {numV(0), boolV(false), true},
      {numV(2), boolV(true), true},
      {numV(0), boolV(true), false},
      {numV(3), strV("abc"), false},
      {numV(0), regexV(""), false},
      {strV("abc"), strV("abc"), true},
      {strV("abc"), strV("abd"), false},
      {strV("abc"), strV("abcd"), false},
      {strV("abcd"), strV("abc"), false},
      {strV(nullptr), strV(nullptr), true},
      {strV(nullptr), strV(""), false},
      {strV(""), strV(nullptr), false},
      {strV(""), strV(""), true},
      {strV("abc"), boolV(true), true},
      {strV("abc"), boolV(false), false},
      {strV(""), boolV(false), true},
      {strV(nullptr), boolV(false), true},
      {strV("3"), numV(3), false},
      {strV("a.*"), regexV("a.*"), false},
      {regexV("a"), boolV(true), true},
      {regexV("a"), boolV(false), false},
      {regexV("a"), regexV("a"), false},
      {regexV("abc"), strV("abc"), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.a->equals(*c.b), c.equal)
        << "type " << c.a->type() << " value " << c.a->toNumber() << " against type " << c.b->type()
        << " value " << c.b->toNumber();
}

TEST(ExpressionValues, SharedBoolInstancesAreMadeOnce) {
  const Value& t = ExpressionBool::shared(true);
  const Value& f = ExpressionBool::shared(false);
  ASSERT_TRUE(t && f);
  EXPECT_TRUE(t->toBool());
  EXPECT_FALSE(f->toBool());
  EXPECT_EQ(ExpressionBool::shared(true).get(), t.get());
  EXPECT_NE(t.get(), f.get());
  { Value copy = t; }  // a copy leaving the ring leaves the instance alive
  EXPECT_TRUE(ExpressionBool::shared(true)->toBool());
}

#ifdef KXEXPR_FREE_HOOK
// What the allocator is about to free at the watched address, seen by the
// sanitizer allocator's free hook while the bytes are still readable.
const void* gWatched = nullptr;
size_t gWatchedLen = 0;
std::string gSeenAtFree;
bool gFreed = false;

// Any freed block that still holds this marker counts.
const char* gMarker = nullptr;
int gBlocksWithMarker = 0;

void onFree(const volatile void* ptr) {
  if (gMarker && ptr) {
    const void* p = const_cast<const void*>(ptr);
    size_t n = __sanitizer_get_allocated_size(ptr);
    if (memmem(p, n, gMarker, std::strlen(gMarker))) gBlocksWithMarker++;
  }
  if (ptr != gWatched || !gWatched) return;
  gSeenAtFree.assign(static_cast<const char*>(const_cast<const void*>(ptr)), gWatchedLen);
  gFreed = true;
}
void onMalloc(const volatile void*, size_t) {}

void installHooks() {
  static bool installed = (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree), true);
  (void)installed;
}
#endif

TEST(ExpressionStrSecret, TextIsWipedWhenTheValueIsFreed) {
#ifndef KXEXPR_FREE_HOOK
  GTEST_SKIP() << "needs the sanitizer allocator's free hook";
#else
  installHooks();
  const char* secrets[] = {"hunter2", "x", "\xc3\xa9t\xc3\xa9 secret with spaces"};
  for (const char* secret : secrets) {
    SCOPED_TRACE(secret);
    std::function<ExpressionType*()> makers[] = {
        [&] { return new ExpressionStr(secret); },
        [&] { return new ExpressionStr(plat::String(secret)); },
    };
    for (auto& make : makers) {
      ExpressionType* value = make();
      gWatched = static_cast<ExpressionStr*>(value)->value();
      gWatchedLen = std::strlen(secret);
      gFreed = false;
      Value owner(value);
      Value second = owner;  // the last owner of the ring frees it
      owner.reset();
      EXPECT_FALSE(gFreed);
      second.reset();
      gWatched = nullptr;
      ASSERT_TRUE(gFreed);
      EXPECT_EQ(gSeenAtFree, std::string(gWatchedLen, '\0'));
    }
  }
#endif
}

// Reading a text answer passes the password through a buffer of its own;
// neither that nor the value may go back to the allocator unwiped.
TEST(ExpressionStrSecret, ReadingAndFreeingAnAnswerLeavesNoCopyInFreedMemory) {
#ifndef KXEXPR_FREE_HOOK
  GTEST_SKIP() << "needs the sanitizer allocator's free hook";
#else
  installHooks();
  const std::string secret = "Tr0ub4dor&3-marker";
  // With the ring's end inside the text, the bytes are gathered across it
  // into the reader's buffer instead of read in place.
  for (int offset : {0, 30}) {
    SCOPED_TRACE(offset);
    std::string wire = std::string("\0\1\2pw\3\0", 7) + char(secret.size()) + secret +
                       std::string(32 - secret.size(), '\0');
    rdr::CircularInStream in(48);
    std::string filler(size_t(offset), 'f');
    in.writeBounded(filler.data(), offset);
    in.skip(offset);
    in.setCheckpoint();
    in.writeBounded(wire.data(), int(wire.size()));
    {
      kxexpr::ExpressionSet set;
      gBlocksWithMarker = 0;
      gMarker = secret.c_str();
      set.read(in, 1);
      ASSERT_TRUE(set.get("pw"));
      EXPECT_STREQ(static_cast<const ExpressionStr&>(*set.get("pw")).value(), secret.c_str());
    }
    gMarker = nullptr;
    EXPECT_EQ(gBlocksWithMarker, 0);
  }
#endif
}

// Time of the fastest of many batches of comparisons, in nanoseconds.
double fastestBatch(const ExpressionType& a, const ExpressionType& b) {
  using Clock = std::chrono::steady_clock;
  double best = 1e18;
  volatile bool sink = false;
  for (int batch = 0; batch < 60; batch++) {
    auto start = Clock::now();
    for (int i = 0; i < 50; i++)
      sink = sink ^ a.equals(b);
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    best = std::min(best, ns);
  }
  return best;
}

// A typed password compared with the expected text must not tell, by the
// time taken, how many of its leading bytes were right.
TEST(ExpressionStrTiming, TextComparisonDoesNotDependOnWhereTextsDiffer) {
  std::string expected(4096, 's');
  std::string wrongFirst = expected, wrongLast = expected;
  wrongFirst.front() = 'x';
  wrongLast.back() = 'x';
  ExpressionStr secret(expected.c_str());
  ExpressionStr early(wrongFirst.c_str()), late(wrongLast.c_str());
  ASSERT_FALSE(secret.equals(early));
  ASSERT_FALSE(secret.equals(late));
  double ratio = 0;
  // Repeated so that one disturbed measurement does not decide.
  for (int attempt = 0; attempt < 3; attempt++) {
    ratio = fastestBatch(secret, late) / fastestBatch(secret, early);
    if (ratio < 2.0) break;
  }
  EXPECT_LT(ratio, 2.0) << "a late difference takes " << ratio << " times as long as an early one";
}

}  // namespace
