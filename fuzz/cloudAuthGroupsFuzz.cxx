// CloudAuthGroupPermissions texts into the group list. Every group read has
// a non-empty lower-case identifier and a non-empty name, and the list
// written back reads as the same list: the escapes of the display name
// cannot shift a field or another entry.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloudAuth/server/CloudSecurityPrincipal.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "cloud auth groups harness: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  cloudAuth::CloudSecurityPrincipal list;
  list.parseGroups(text.c_str());
  for (int i = 0; i < list.count(); i++) {
    const cloudAuth::CloudAuthGroup& g = list.group(i);
    if (!*g.groupId() || !*g.displayName()) fail("empty field");
    for (const char* p = g.groupId(); *p; p++)
      if (tolower(static_cast<unsigned char>(*p)) != static_cast<unsigned char>(*p))
        fail("identifier not lower-case");
    if (list.findGroup(g.groupId()) > i) fail("findGroup past the first match");
  }
  plat::String written = list.format();
  if (written.isNull() != (list.count() == 0)) fail("format of an empty list");
  cloudAuth::CloudSecurityPrincipal back;
  back.parseGroups(written.get());
  if (back.count() != list.count()) fail("count changed on reading back");
  for (int i = 0; i < list.count(); i++) {
    const cloudAuth::CloudAuthGroup& a = list.group(i);
    const cloudAuth::CloudAuthGroup& b = back.group(i);
    if (strcmp(a.groupId(), b.groupId()) != 0) fail("identifier changed");
    if (strcmp(a.displayName(), b.displayName()) != 0) fail("display name changed");
    if (!a.permissions().equalValues(b.permissions())) fail("permissions changed");
  }
  return 0;
}
