#include "kxutil/Fonts.h"

#include <map>
#include <string>

#include "kxutil/FontZelBm.h"
#include "plat/BuiltInResource.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/ZlibInStream.h"

namespace kxutil {

namespace impl {
// The bytes of data/helv16.gz, made into a source by the build.
extern const unsigned char kHelv16Gz[];
extern const int kHelv16GzLength;
}  // namespace impl

namespace {

plat::IntParameter ppmm("ppmm", "Physical display units per mm.", 4, false, nullptr, 1, 32);

std::map<std::string, std::shared_ptr<Font>>& cache() {
  static auto* fonts = new std::map<std::string, std::shared_ptr<Font>>();
  return *fonts;
}

std::shared_ptr<Font> loadFont(const char* name) {
  const std::string resourceName = std::string(name) + ".gz";
  try {
    plat::BuiltInResource resource = plat::findBuiltInResource(resourceName.c_str());
    if (!resource.data) throw plat::Exception("resource not found");
    rdr::MemInStream compressed(resource.data, resource.length);
    rdr::ZlibInStream in(&compressed, true);
    return std::make_shared<FontZelBm>(in);
  } catch (plat::Exception& e) {
    throw plat::Exception(plat::kFmt, "Failed to read font %s: %s", name, e.message());
  }
}

// The next font to try when one fails to load; null at the end.
const char* fallbackOf(const std::string& name) {
  static const std::map<std::string, const char*> kNext = {
      {"helv21", "helv16"},   {"helv16", "helv15"},  {"helvB21", "helvB16"},
      {"helvB16", "helvB15"}, {"helvB15", "helv15"},
  };
  auto it = kNext.find(name);
  return it == kNext.end() ? nullptr : it->second;
}

}  // namespace

void registerBuiltInFonts() {
  plat::addBuiltInResource("helv16.gz", impl::kHelv16GzLength, impl::kHelv16Gz);
}

std::shared_ptr<Font> findFont(const char* name) {
  auto& fonts = cache();
  auto it = fonts.find(name);
  if (it != fonts.end()) return it->second;
  std::shared_ptr<Font> font = loadFont(name);
  fonts[name] = font;
  return font;
}

const char* fontNameFor(int size, int weight) {
  const bool bold = weight >= 550;
  const long long p = (long long)size * ppmm.getValue();
  if (p > 959) return bold ? "helvB21" : "helv21";
  if (p > 483) return bold ? "helvB16" : "helv16";
  return bold ? "helvB15" : "helv15";
}

std::shared_ptr<Font> fontFor(int size, int weight) {
  const char* name = fontNameFor(size, weight);
  for (;;) {
    try {
      return findFont(name);
    } catch (plat::Exception&) {
      const char* next = fallbackOf(name);
      if (!next) throw;
      name = next;
    }
  }
}

}  // namespace kxutil
