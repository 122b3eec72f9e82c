// ddxProcessArgument: the display's options, then the parameters.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plat/Configuration.h"
#include "rfb/PixelFormat.h"
#include "score/ServerManager.h"
#include "xif.h"
#include "io/LoopThread.h"
#include "xzel/Bridge.h"
#include "xzel/Guarded.h"
#include "xzel/Screens.h"

namespace xzel {

// May be null; process then gives unknown words to the global configuration instead.
extern score::ServerManager* featureManager;

namespace {

// An X fatal error: the message and the usage hint.
int fail(char* err, size_t errLen, const char* text) {
  snprintf(err, errLen, "%s.  Run with -help for usage.\n", text);
  return -1;
}

// A whole decimal number, or false.
bool readInt(const char* text, int* out) {
  // On failure *out is left untouched, so a caller must not read it then.
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // A leftover character fails the whole word: "12x" is no number.
  if (*end || v < -2147483647L - 1 || v > 2147483647L) return false;
  *out = (int)v;
  return true;
}

// The three options that apply to the last -screen, or to every record.
template <typename F>
void forScreens(F set) {
  // -1 means no -screen has been seen yet, so every record is set, even those of screens never
  // configured.
  if (lastScreen == -1) {
    for (xzel_screen_rec& r : xzel_screenInfo)
      set(r);
  } else {
    set(xzel_screenInfo[lastScreen]);
  }
}

// Returns how many words were used counting from argv[i], 0 if the word is not known here, or -1
// with the message in err.
int process(int argc, char** argv, int i, char* err, size_t errLen) {
  const char* a = argv[i];
  char text[300];

  if (strcmp(a, "-virtual") == 0) return 1;

  if (strcmp(a, "-screen") == 0) {
    if (i + 2 >= argc) return fail(err, errLen, "-screen argument missing");
    int n;
    if (!readInt(argv[i + 1], &n) || n < 0 || n >= XZEL_MAX_SCREENS) {
      // n has no value when the word was not a number, so "abc" is reported as 0 while "-1" is
      // reported as -1.
      snprintf(text, sizeof(text), "Invalid screen number %d", readInt(argv[i + 1], &n) ? n : 0);
      return fail(err, errLen, text);
    }
    int w, h, d;
    char extra;
    // The extra %c detects trailing text: "1024x768x24" converts 3 items, "1024x768x24a" converts
    // 4 and is refused.
    if (sscanf(argv[i + 2], "%dx%dx%d%c", &w, &h, &d, &extra) != 3) {
      snprintf(text, sizeof(text), "Invalid screen configuration %s, expected WxHxD", argv[i + 2]);
      return fail(err, errLen, text);
    }
    if (d < 1 || d > 24) return fail(err, errLen, "screen depth must be between 1 and 24");
    xzel_screenInfo[n].width = w;
    xzel_screenInfo[n].height = h;
    xzel_screenInfo[n].format = pixelFormatForDepth(d);
    // The count follows the highest number given: -screen 2 alone makes it 3, and screens 0 and 1
    // keep their defaults.
    if (xzel_numScreens < n + 1) xzel_numScreens = n + 1;
    lastScreen = n;
    int ox, oy;
    // An optional fourth word is taken only if it is exactly two numbers, such as "100x50";
    // otherwise it is left to be processed as the next argument.
    if (i + 3 < argc && sscanf(argv[i + 3], "%dx%d%c", &ox, &oy, &extra) == 2) return 4;
    return 3;
  }

  if (strcmp(a, "-pixdepths") == 0) {
    if (i + 1 >= argc) return fail(err, errLen, "-pixdepths argument missing");
    int j = i + 1;
    for (; j < argc; j++) {
      int d = atoi(argv[j]);
      // atoi gives 0 for a word that is no number, which ends the list: "-pixdepths 8 16 -depth"
      // uses 3 words.
      if (d == 0) break;
      if (d < 1 || d > 32) {
        snprintf(text, sizeof(text), "Invalid pixmap depth %d", d);
        return fail(err, errLen, text);
      }
      xzel_pixmapDepths[d] = 1;
    }
    return j - i;
  }

  if (strcmp(a, "-blackpixel") == 0 || strcmp(a, "-whitepixel") == 0 ||
      strcmp(a, "-linebias") == 0) {
    if (i + 1 >= argc) {
      snprintf(text, sizeof(text), "%s argument missing", a);
      return fail(err, errLen, text);
    }
    int v = atoi(argv[i + 1]);
    // The second letter tells the three names apart: b, w or l.
    if (a[1] == 'b')
      forScreens([v](xzel_screen_rec& r) { r.blackPixel = v; });
    else if (a[1] == 'w')
      forScreens([v](xzel_screen_rec& r) { r.whitePixel = v; });
    else
      forScreens([v](xzel_screen_rec& r) { r.lineBias = v; });
    return 2;
  }

  if (strcmp(a, "-geometry") == 0) {
    if (i + 1 >= argc) return fail(err, errLen, "-geometry argument missing");
    int w, h;
    char extra;
    if (sscanf(argv[i + 1], "%dx%d%c", &w, &h, &extra) != 2) {
      snprintf(text, sizeof(text), "Invalid geometry %s", argv[i + 1]);
      return fail(err, errLen, text);
    }
    // Always screen 0, whatever -screen came before.
    xzel_screenInfo[0].width = w;
    xzel_screenInfo[0].height = h;
    return 2;
  }

  if (strcmp(a, "-depth") == 0) {
    if (i + 1 >= argc) return fail(err, errLen, "-depth argument missing");
    int d;
    if (!readInt(argv[i + 1], &d) || d < 1 || d > 24)
      return fail(err, errLen, "-depth must be between 1 and 24");
    // Replaces the whole format, so between -depth and -pixelformat the later one wins on screen
    // 0.
    xzel_screenInfo[0].format = pixelFormatForDepth(d);
    return 2;
  }

  if (strcmp(a, "-pixelformat") == 0) {
    if (i + 1 >= argc) return fail(err, errLen, "-pixelformat argument missing");
    rfb::PixelFormat pf;
    if (!pf.parse(argv[i + 1])) {
      snprintf(text, sizeof(text), "Invalid pixel format %s", argv[i + 1]);
      return fail(err, errLen, text);
    }
    if (pf.redMax > 255 || pf.greenMax > 255 || pf.blueMax > 255)
      return fail(err, errLen, "-pixelformat: no more than 8 bits/channel permitted");
    xzel_pixfmt f = fromPixelFormat(pf);
    forScreens([&f](xzel_screen_rec& r) { r.format = f; });
    return 2;
  }

  if (strcmp(a, "-inetd") == 0) {
    // Written straight to err, as fail would add the usage hint.
    snprintf(err, errLen,
             "inetd mode is no longer supported. We recommend that you use zelserver-virtuald "
             "instead.\n");
    return -1;
  }

  // The features' options and commands, then the parameters.
  if (featureManager) {
    const score::ArgCursor start = argv + i;
    score::ArgCursor cursor = start;
    // The features belong to the core's thread.
    bool taken = false;
    // The lambda writes to locals by reference, so the call has to finish before they are read.
    coreLoop().call([&] { taken = featureManager->processArg(cursor); });
    // The cursor is left on the last word used: moved by one for a value, it gives 2. If nothing
    // was taken, the configuration below is not asked.
    if (taken) return (int)(cursor - start) + 1;
    return 0;
  }
  int j = i;
  if (plat::Configuration::global()->processArg(argc, argv, j)) return j + 1 - i;
  return 0;
}

}  // namespace
}  // namespace xzel

extern "C" int xzel_processArgument(int argc, char** argv, int i, char* err, size_t errLen) {
  // Comes first because options overwrite single fields of the records. It runs for every
  // argument, so it must not reset what earlier ones stored.
  xzel::ensureScreenDefaults();
  int used = 0;
  xzel::guardedCall([&] { used = xzel::process(argc, argv, i, err, errLen); },
                    [](const char* what) {
                      // An exception must not reach the C caller. Exiting also keeps it from
                      // returning 0, which would read as an unknown option.
                      fprintf(stderr, "%s\n", what);
                      exit(1);
                    });
  return used;
}
