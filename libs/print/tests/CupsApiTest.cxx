// The run-time binding of libcups, the back-end check and the device URIs
// of the queues.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Skip.h"
#include "TempDir.h"
#include "os/AppInfo.h"
#include "print/AddRemPrinter.h"
#include "print/CupsApi.h"

namespace {

// Bindings are made once per process: the checks of a hidden library run
// in a fresh run of this program (a death test re-executes it).
void hiddenLibrary() {
  // Ends the child with code 1, which the parent's check for code 0 reports; the text on stderr
  // tells which step failed. As exit() throws nothing, a call inside a try block is not swallowed
  // by the catch after it.
  auto fail = [](const char* what) {
    fprintf(stderr, "%s\n", what);
    exit(1);
  };
  os::setAppInfo("zelprinttest", "zel", "zelprinttest", nullptr, nullptr);
  // Has to come before the first cups call, because a binding once made would not look at the new
  // name.
  cups::setLibrarySpecForTests("zelnocups[2]");
  if (cups::available()) fail("available");
  try {
    // The null argument is never used: the call throws while looking for the function.
    cups::cupsGetDests(nullptr);
    fail("no failure");
  } catch (plat::DynamicFnLoadFailed& e) {
    if (strcmp(e.message(), "Function cupsGetDests not found in zelnocups[2] library") != 0)
      fail(e.message());
    if (strcmp(e.type(), "DynamicFnLoadFailed") != 0) fail(e.type());
  }
  try {
    cups::printerDeviceUri("q");
    fail("printerDeviceUri");
  } catch (plat::DynamicFnLoadFailed&) {
  }
  try {
    cups::addPrinter("q", "", "", "zel:/PDF/0@t", "");
    fail("addPrinter");
  } catch (plat::DynamicFnLoadFailed&) {
  }
  // The fall-back forms: the same URI as the library's for plain names.
  char uri[1024];
  // Port 0 leaves the port out of the URI, while 631 further down is written as ":631".
  if (cups::httpAssembleURI(cups::kHttpUriCodingAll, uri, sizeof uri, "ipp", nullptr, "localhost",
                            0, "/printers/Queue_1-x.y") != 0 ||
      strcmp(uri, "ipp://localhost/printers/Queue_1-x.y") != 0)
    fail(uri);
  char small[12];
  cups::httpAssembleURI(0, small, sizeof small, "ipp", nullptr, "localhost", 631, "/x");
  if (strcmp(small, "ipp://local") != 0) fail(small);
  cups::httpAssembleURI(0, uri, sizeof uri, "ipp", nullptr, "h", 631, "/x");
  if (strcmp(uri, "ipp://h:631/x") != 0) fail(uri);
  // Its fall-back needs the library too.
  try {
    cups::cupsLastErrorString();
    fail("cupsLastErrorString");
  } catch (plat::DynamicFnLoadFailed&) {
  }
  // The tidy ends quietly; the other operations raise.
  print::AddRemPrinterDirect direct;
  // Stands outside a try block on purpose: an exception here would end the child without code 0.
  direct.printerTidy();
  try {
    direct.printerRem("q");
    fail("printerRem");
  } catch (plat::DynamicFnLoadFailed&) {
  }
  // The function must not return, as EXPECT_EXIT counts a statement that returns as a failure.
  exit(0);
}

TEST(CupsApi, HiddenLibraryDisablesPrintingAndKeepsTheFallBacks) {
  // The "fast" style only forks, and the child would inherit bindings made by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(hiddenLibrary(), testing::ExitedWithCode(0), "");
}

TEST(CupsApi, LibraryUriMatchesTheFallBack) {
  if (!cups::available()) ZEL_SKIP_MISSING() << "libcups.so.2 missing (Debian package libcups2)";
  char uri[1024];
  // Same arguments and result as the fall-back check in hiddenLibrary(); a change to one belongs
  // in the other.
  ASSERT_EQ(cups::httpAssembleURI(cups::kHttpUriCodingAll, uri, sizeof uri, "ipp", nullptr,
                                  "localhost", 0, "/printers/Queue_1-x.y"),
            0);
  EXPECT_STREQ(uri, "ipp://localhost/printers/Queue_1-x.y");
}

struct BackendCase {
  const char* what;
  mode_t mode;
  uid_t owner;
  bool directory;
  bool available;
};

TEST(CupsApi, BackendMustBeRootsAndOnlyOwnerExecutable) {
  if (geteuid() != 0) ZEL_SKIP_MISSING() << "needs root to give files to root and others";
  // The owner needs the execute bit and neither group nor others may have it. Read bits do not
  // matter: 0744 passes, 0755 fails by its last two execute bits, and 0600 fails for lack of the
  // owner's.
  const BackendCase cases[] = {
      {"0700 of root", 0700, 0, false, true},
      {"0500 of root", 0500, 0, false, true},
      {"0744 of root", 0744, 0, false, true},
      {"0755 of root", 0755, 0, false, false},
      {"0710 of root", 0710, 0, false, false},
      {"0701 of root", 0701, 0, false, false},
      {"0600 of root", 0600, 0, false, false},
      {"0700 of another user", 0700, 1, false, false},
      {"a folder", 0700, 0, true, false},
  };
  zeltest::TempDir dir;
  const std::string path = dir.path() + "/zel";
  print::setBackendPathForTests(path.c_str());
  // Checked before the first case creates anything at the path.
  EXPECT_FALSE(print::backendAvailable()) << "missing";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, file or folder; the call that does not fit just fails.
    // Without this the mkdir of the last case would find a file in its way.
    rmdir(path.c_str());
    unlink(path.c_str());
    if (c.directory) {
      ASSERT_EQ(mkdir(path.c_str(), c.mode), 0);
    } else {
      std::ofstream(path) << "#!/bin/sh\n";
      // Set explicitly because the umask would take bits away from a newly created file.
      ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    }
    ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    EXPECT_EQ(print::backendAvailable(), c.available);
  }
  // Puts the usual path back, so that later tests in this process do not look into the deleted
  // folder.
  print::setBackendPathForTests("/usr/lib/cups/backend/zel");
  EXPECT_STREQ(print::backendPath(), "/usr/lib/cups/backend/zel");
}

// uid and tag count only when parsed is true.
struct UriCase {
  const char* uri;
  bool parsed;
  uint32_t uid;
  const char* tag;
};

TEST(AddRemPrinterDirect, DeviceUriNamesUidAndTag) {
  // The number may run from -2147483648 to 4294967295, and negative ones wrap to 32 bits: -1 gives
  // 0xffffffff. One step beyond either end is refused. The tag stops at the next slash, so
  // "chan/more" yields "chan".
  const UriCase cases[] = {
      {"zel:/PDF/1000@chan", true, 1000, "chan"},
      {"zel:/PS/0@0x1f_0x2", true, 0, "0x1f_0x2"},
      {"zel:/ZRLE/1000@chan/more", true, 1000, "chan"},
      {"zel:/PDF/-1@t", true, 0xffffffffu, "t"},
      {"zel:/PDF/-2147483648@t", true, 0x80000000u, "t"},
      {"zel:/PDF/4294967295@t", true, 0xffffffffu, "t"},
      {"zel:/PDF/4294967296@t", false, 0, ""},
      {"zel:/PDF/-2147483649@t", false, 0, ""},
      {"zel:/PDF/abc@chan", false, 0, ""},  // not a number: skipped
      {"zel:/PDF/10x@chan", false, 0, ""},
      {"zel:/PDF/@chan", false, 0, ""},
      {"zel:/PDF/1000@", false, 0, ""},  // no tag
      {"zel:/PDF/1000@/x", false, 0, ""},
      {"zel:/PDF/1000", false, 0, ""},
      {"zel:/1000@chan", false, 0, ""},  // no format
      {"ipp://localhost/printers/x", false, 0, ""},
      {"zel:PDF/1000@chan", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    // Fresh for each case, so a value left by the one before cannot satisfy the checks.
    uint32_t uid = 0;
    std::string tag;
    ASSERT_EQ(print::AddRemPrinterDirect::parseDeviceUri(c.uri, uid, tag), c.parsed);
    if (!c.parsed) continue;
    EXPECT_EQ(uid, c.uid);
    EXPECT_EQ(tag, c.tag);
  }
}

}  // namespace
