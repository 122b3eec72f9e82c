// The shared secret, the user name and the password go back to the
// allocator wiped: no freed block may still hold them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "intText/svr/radius/RadiusClient.h"
#include "intText/svr/radius/RadiusClientCallback.h"
#include "io/FdSelectManager.h"
#include "plat/Exception.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. With
// neither, the hooks aren't compiled and the test skips itself.
#define RADIUS_FREE_HOOK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RADIUS_FREE_HOOK 1
#endif

#ifdef RADIUS_FREE_HOOK
// From the sanitizer runtime (not every compiler ships its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace {

#ifdef RADIUS_FREE_HOOK
// Markers in static storage, so the test itself puts no copy on the heap.
const char* gMarkers[3] = {};
// Counts once for each marker found, so a block holding two of them adds two.
int gBlocksWithMarker = 0;

// The hooks are installed as a pair, but only frees matter here.
void onMalloc(const volatile void*, size_t) {}

// Gets just the pointer, so the size comes from the allocator. memmem is used because a block can
// hold zero bytes, where a string search would stop. Null markers are passed over, which is how
// the test turns the search off.
void onFree(const volatile void* ptr) {
  if (!ptr) return;
  const void* p = const_cast<const void*>(ptr);
  size_t n = __sanitizer_get_allocated_size(ptr);
  for (const char* m : gMarkers)
    if (m && memmem(p, n, m, strlen(m))) gBlocksWithMarker++;
}
#endif

struct Quiet : intText::RadiusClientCallback {
  void handleChallenge(const char*) override {}
  void handleResult(bool, const char*) override {}
  void handleError(const plat::Exception&) override {}
};

TEST(RadiusClientSecrets, NothingSecretIsLeftInFreedMemory) {
#ifndef RADIUS_FREE_HOOK
  GTEST_SKIP() << "needs the sanitizer allocator's free hook";
#else
  static const char kSecret[] = "Sh4red-Secret-Marker";
  static const char kUser[] = "U5er-Name-Marker";
  static const char kPassword[] = "Pa55word-Marker";
  // A static, so the hooks go in once even when the test is repeated in one process; a second pair
  // would count blocks twice.
  static bool installed = (__sanitizer_install_malloc_and_free_hooks(onMalloc, onFree), true);
  (void)installed;
  io::FdSelectManager::mainInstance();
  // PAP and CHAP put the password into the request in different ways, so each is run.
  for (int protocol : {intText::RadiusClient::kPap, intText::RadiusClient::kChap}) {
    SCOPED_TRACE(protocol);
    plat::StringList servers;
    servers.add("127.0.0.1");
    gBlocksWithMarker = 0;
    gMarkers[0] = kSecret;
    gMarkers[1] = kUser;
    gMarkers[2] = kPassword;
    {
      // Secret, callback and client live in this inner block, so that their memory is freed while
      // the markers are still set.
      plat::MBuf<unsigned char> secret(reinterpret_cast<const unsigned char*>(kSecret),
                                       int(strlen(kSecret)), true);
      Quiet cb;
      auto client = std::make_unique<intText::RadiusClient>(
          nullptr, &cb, servers, protocol, "zelserver", secret, nullptr, 60, 4, 1);
      client->start(kUser, kPassword);
      client->buildAccessRequest();  // replaces the first request
      client.reset();
    }
    // Cleared before the check, so nothing freed from here on, such as the text of a failure, is
    // searched.
    gMarkers[0] = gMarkers[1] = gMarkers[2] = nullptr;
    EXPECT_EQ(gBlocksWithMarker, 0);
  }
#endif
}

}  // namespace
