// The verifier turns the stored RadiusSecret back into text for the
// client; neither that text nor any other copy of the secret goes back to
// the allocator unwiped, on the way to a prompt or to a refused setting.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ScopedParam.h"
#include "TextsConn.h"
#include "intText/svr/radius/InteractiveTextVerifierRadius.h"
#include "io/FdSelectManager.h"
#include "plat/BinToHex.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/svc/ObfPasswd.h"

#if defined(__SANITIZE_ADDRESS__)
#define VERIFIER_FREE_HOOK 1
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

#ifdef VERIFIER_FREE_HOOK
// In static storage, so the test itself puts no copy on the heap.
const char* gMarker = nullptr;
int gBlocksWithMarker = 0;

void onMalloc(const volatile void*, size_t) {}

void onFree(const volatile void* ptr) {
  if (!ptr || !gMarker) return;
  const void* p = const_cast<const void*>(ptr);
  size_t n = __sanitizer_get_allocated_size(ptr);
  if (memmem(p, n, gMarker, strlen(gMarker))) gBlocksWithMarker++;
}
#endif

struct Quiet : intText::InteractiveTextVerifierCallback {
  void prompt(const intText::UiElementList&, const char*, bool) override {}
  void result(std::unique_ptr<kxauth::SSessionWithPerms>, const rfb::ConnClose*) override {}
};

TEST(RadiusVerifierSecret, NoUnwipedCopyInFreedMemory) {
#ifndef VERIFIER_FREE_HOOK
  GTEST_SKIP() << "needs the sanitizer allocator's free hook";
#else
  static const char kSecret[] = "Verifier-Secret-Marker";
  static bool installed = (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree), true);
  (void)installed;
  io::FdSelectManager::mainInstance();
  std::string hex;
  {
    plat::MBuf<unsigned char> b;
    plat::obfuscatePasswd(b, kSecret);
    char* h = plat::binToHex(b.length(), b.data());
    hex = h;
    delete[] h;
  }
  struct Case {
    const char* what;
    const char* address;
    bool made;
  };
  const Case cases[] = {
      {"session made", "", true},
      {"bind address refused after the secret was read", "not-an-address", false},
  };
  zeltest::ScopedParam server("RadiusServer", "127.0.0.1");
  zeltest::ScopedParam secret("RadiusSecret", hex.c_str());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zeltest::ScopedParam address("RadiusAddress", c.address);
    gBlocksWithMarker = 0;
    gMarker = kSecret;
    {
      intText::InteractiveTextVerifierRadius verifier;
      kxauthtest::TextsConn conn;
      Quiet cb;
      try {
        verifier.begin(&conn, &cb);
        EXPECT_TRUE(c.made);
      } catch (plat::Exception&) {
        EXPECT_FALSE(c.made);
      }
      verifier.end(&conn);
    }
    gMarker = nullptr;
    EXPECT_EQ(gBlocksWithMarker, 0);
  }
#endif
}

}  // namespace
