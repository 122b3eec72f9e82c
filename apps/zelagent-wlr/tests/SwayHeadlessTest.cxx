// The compositor fixture itself: the outputs it is asked for are the ones a
// screenshot client sees.

#include "support/SwayHeadless.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Skip.h"

namespace {

// The PPM header grim writes for the whole layout: "P6\n<w> <h>\n255\n".
std::string grimHeader(const zeltest::SwayHeadless& sway) {
  const std::string cmd = "XDG_RUNTIME_DIR='" + sway.runtimeDir() + "' WAYLAND_DISPLAY='" +
                          sway.display() + "' grim -t ppm - | head -c 20";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[32] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  pclose(p);
  std::string text(buf, n);
  return text.substr(0, text.find("\n255"));
}

struct LayoutCase {
  int outputs, width, height;
  const char* header;
};
const LayoutCase kLayouts[] = {
    {1, 1024, 768, "P6\n1024 768"},
    {2, 640, 480, "P6\n1280 480"},  // side by side
};

TEST(SwayHeadless, OutputsAreTheOnesAskedFor) {
  if (access("/usr/bin/grim", X_OK) != 0) ZEL_SKIP_MISSING() << "grim is missing";
  for (const auto& c : kLayouts) {
    SCOPED_TRACE(c.header);
    zeltest::SwayOptions options;
    options.outputs = c.outputs;
    options.width = c.width;
    options.height = c.height;
    zeltest::SwayHeadless sway(options);
    if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
    struct stat st;
    ASSERT_EQ(stat(sway.runtimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(grimHeader(sway), c.header);
  }
}

TEST(SwayHeadless, CleansUpItsRuntimeDirectory) {
  std::string dir;
  {
    zeltest::SwayHeadless sway;
    if (!sway.ok()) ZEL_SKIP_MISSING() << sway.why();
    dir = sway.runtimeDir();
    EXPECT_EQ(access(sway.socketPath().c_str(), F_OK), 0);
  }
  EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

}  // namespace
