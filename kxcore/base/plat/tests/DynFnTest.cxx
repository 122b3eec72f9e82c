/*
 * Binds functions from shared libraries at run time and checks the outcome, the log lines and the
 * locking. A library list such as "z[97,1]" is expanded into file names that are tried from left
 * to right, and within each library that opens, the function names are tried in order. The first
 * hit ends the search. The tests use zlib as the library that exists and invented names for those
 * that don't.
 */
#include "plat/DynFn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LogTestUtil.h"

namespace {

// Records the lines of the "DynamicFn" source at every level.
class DynFnLog {
 public:
  // The source is looked up by name and may be missing. Tests check found() first, as otherwise an
  // empty list of lines would say nothing.
  DynFnLog() : src_(findLogSrc("DynamicFn")) {
    if (src_) src_->setDestLevel(&dest_, 1000);
  }
  ~DynFnLog() {
    // Done in the destructor's body, while dest_ still exists: the source lives longer than this
    // object and was given a pointer to it.
    if (src_) src_->setDestLevel(&dest_, -1);
  }
  std::vector<std::string> texts() const { return dest_.texts(); }
  bool found() const { return src_ != nullptr; }

 private:
  CaptureDest dest_;
  // Not owned; null when no source has that name.
  plat::LogSrc* src_;
};

struct BindCase {
  const char* name;
  const char* libraries;
  const char* functions;
  bool bound;
  std::vector<std::string> lines;  // DynamicFn lines, in order
};

// "z" stands for libz.so and "z[1]" for libz.so.1. A failed library is logged with one leading
// space and a failed function with two. With "z[97,1]", libz.so.97 fails first and libz.so.1 then
// binds. In the junk case the second library leaves no line, because the search has already ended.
const BindCase kBindCases[] = {
    {"versioned name", "z[1]", "zlibVersion", true, {"found 'zlibVersion' in 'libz.so.1'"}},
    {"plain name", "z", "zlibVersion", true, {"found 'zlibVersion' in 'libz.so'"}},
    {"missing versions fall through",
     "z[97,1]",
     "zlibVersion",
     true,
     {" [DynFnOpen(libz.so.97) failed]", "found 'zlibVersion' in 'libz.so.1'"}},
    {"no library at all",
     "zelnosuch[0,1],zelnosuch",
     "f",
     false,
     {" [DynFnOpen(libzelnosuch.so.0) failed]", " [DynFnOpen(libzelnosuch.so.1) failed]",
      " [DynFnOpen(libzelnosuch.so) failed]"}},
    {"alias list binds the second name",
     "z[1]",
     "zelNoSuchFn,zlibVersion",
     true,
     {"  [DynFnFind(zelNoSuchFn) failed]", "found 'zlibVersion' in 'libz.so.1'"}},
    {"library without the function is left for the next",
     "z[1],z",
     "zelNoSuchFn",
     false,
     {"  [DynFnFind(zelNoSuchFn) failed]", "  [DynFnFind(zelNoSuchFn) failed]"}},
    {"text after the version list is skipped",
     "z[1]junk,zelnosuch",
     "zlibVersion",
     true,
     {"found 'zlibVersion' in 'libz.so.1'"}},
    {"a path is tried as it is",
     "/nonexistent/libz.so.1,z[1]",
     "zlibVersion",
     true,
     {" [DynFnOpen(/nonexistent/libz.so.1) failed]", "found 'zlibVersion' in 'libz.so.1'"}},
};

TEST(DynFn, TriesCandidatesInOrderAndLogsEachTry) {
  for (const BindCase& c : kBindCases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so lines of earlier cases don't mix in.
    DynFnLog log;
    ASSERT_TRUE(log.found());
    plat::DynFn fn;
    plat::DynFnOpen(fn, c.libraries, c.functions);
    EXPECT_EQ(fn.function != nullptr, c.bound);
    // The library is null as well when it opened but lacked the function: a failed binding keeps
    // no handle.
    EXPECT_EQ(fn.library != nullptr, c.bound);
    EXPECT_EQ(log.texts(), c.lines);
    plat::DynFnClose(fn);
    EXPECT_EQ(fn.library, nullptr);
  }
}

TEST(DynFn, BoundFunctionIsCallable) {
  static plat::DynFnBinding<const char*()> zlibVersion("z[1]", "zlibVersion");
  ASSERT_NE(zlibVersion.get(), nullptr);
  // require() gives the function itself and the second pair of parentheses calls it.
  std::string version = zlibVersion.require()();
  EXPECT_EQ(version.substr(0, 2), "1.");
}

TEST(DynFn, MissingFunctionRaisesAtTheCallSite) {
  plat::DynFnBinding<void()> cupsAddOption("zelnosuch[2]", "cupsAddOption");
  // A failed binding is silent here. The exception comes from require(), where the function is
  // about to be used.
  EXPECT_EQ(cupsAddOption.get(), nullptr);
  try {
    cupsAddOption.require();
    FAIL() << "no exception";
  } catch (const plat::DynamicFnLoadFailed& e) {
    // The message repeats the library list as it was written, versions included, not the file
    // names tried.
    EXPECT_STREQ(e.message(), "Function cupsAddOption not found in zelnosuch[2] library");
    EXPECT_STREQ(e.type(), "DynamicFnLoadFailed");
  }
  // Here the library opens and only the function is missing; the exception type is the same.
  plat::DynFnBinding<void()> inZlib("z[1]", "cupsAddOption");
  EXPECT_THROW(inZlib.require(), plat::DynamicFnLoadFailed);
}

// Each failing try leaves the lock free, so another thread binds at once.
TEST(DynFn, FailedBindingLeavesTheLockFree) {
  plat::DynFn missingLib, missingFn;
  plat::DynFnOpen(missingLib, "zelnosuch[1]", "f");
  plat::DynFnOpen(missingFn, "z[1]", "zelNoSuchFn");
  ASSERT_EQ(missingLib.function, nullptr);
  ASSERT_EQ(missingFn.function, nullptr);
  // A second thread is needed because a lock left held might not block the thread that holds it.
  // The future lets the test wait with a time limit.
  std::packaged_task<bool()> task([] {
    plat::DynFn fn;
    plat::DynFnOpen(fn, "z[1]", "zlibVersion");
    bool ok = fn.function != nullptr;
    plat::DynFnClose(fn);
    return ok;
  });
  std::future<bool> result = task.get_future();
  std::thread other(std::move(task));
  bool finished = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    // Destroying a thread that is neither joined nor detached ends the whole process, and joining
    // would wait for the blocked binding.
    other.detach();  // would hang forever; report instead
    FAIL() << "binding on another thread is blocked";
  }
  other.join();
  EXPECT_TRUE(result.get());
}

TEST(DynFn, OpenPathReplacesTheHandle) {
  void* handle = nullptr;
  EXPECT_TRUE(plat::DynFnOpenPath(handle, "libz.so.1"));
  ASSERT_NE(handle, nullptr);
  EXPECT_NE(plat::DynFnFind(handle, "zlibVersion"), nullptr);
  EXPECT_EQ(plat::DynFnFind(handle, "zelNoSuchFn"), nullptr);
  // A failed open clears the handle instead of leaving the previous library in it.
  EXPECT_FALSE(plat::DynFnOpenPath(handle, "libzelnosuch.so"));
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
