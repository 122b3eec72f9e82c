// The test stand-in for the PAM program: zelpamhelper <fd> -mode=Upc|Uac|Itc

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PamHelperModes.h"
#include "sysauth/PamConversation.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <fd> -mode=Upc|Uac|Itc\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  long fd = strtol(argv[1], &end, 10);
  // An empty argument, trailing text, a negative number or one above 1024 is refused. A number too
  // large for long comes back from strtol as its maximum, so the upper bound catches that as well.
  if (!*argv[1] || *end || fd < 0 || fd > 1024) {
    fprintf(stderr, "%s: bad descriptor %s\n", argv[0], argv[1]);
    return 2;
  }
  // Set before a mode starts, because the modes run PAM checks in this process.
  if (const char* dir = getenv("ZEL_TEST_PAM_CONFDIR")) sysauth::setPamConfDir(dir);
  if (strcmp(argv[2], "-mode=Upc") == 0) return pamhelper::runUpc(int(fd), false);
  if (strcmp(argv[2], "-mode=Uac") == 0) return pamhelper::runUpc(int(fd), true);
  if (strcmp(argv[2], "-mode=Itc") == 0) return pamhelper::runItc(int(fd));
  fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[2]);
  return 2;
}
