// Fuzz harness of the cloud encodings: each input is a BED value for the
// decoder, a hosted body for decodeBedBody, the text form and
// findBedValueBytes, and a package, in memory and in a file. Nothing may
// abort or read out of bounds; what decodes re-encodes to bytes that decode
// to the same encoding; a found value's span lies inside the input.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosted/Bed.h"
#include "hosted/BedText.h"
#include "hosted/PackageReader.h"
#include "plat/Exception.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// One file per process, rewritten for each input; never destroyed, so that
// the removal at exit can still read its name.
const std::string& scratch() {
  static const std::string* path = [] {
    char name[] = "/tmp/zel-fuzz-hosted-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    atexit([] { unlink(scratch().c_str()); });
    return new std::string(name);
  }();
  return *path;
}

bool writeScratch(const uint8_t* data, size_t size) {
  FILE* f = fopen(scratch().c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

void checkValue(const hosted::BedValue& v) {
  plat::MBuf<unsigned char> once = hosted::encodeBed(v);
  hosted::BedDecoder again(once.data(), once.length());
  hosted::BedPtr back = again.decodeValue();
  plat::MBuf<unsigned char> twice = hosted::encodeBed(*back);
  require(once.length() == twice.length() &&
          memcmp(once.data(), twice.data(), size_t(once.length())) == 0);
  (void)v.toText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int len = int(size);
  try {
    hosted::BedDecoder d(data, len);
    checkValue(*d.decodeValue());
  } catch (const plat::Exception&) {
  }

  bool isMap = false;
  try {
    hosted::BedDecoder d(data, len);
    hosted::BedPtr body = hosted::decodeBedBody(d, "application/vnd.kovalt.bed", true);
    isMap = true;
    for (const auto& e : body->asMap()) {
      auto [p, n] = hosted::findBedValueBytes(data, len, e.key.str());
      require(p > data && n > 0 && p + n <= data + size);
    }
  } catch (const plat::Exception&) {
    require(!isMap);
  }
  for (const char* key : {"any/signed-data", "a", ""}) {
    try {
      auto [p, n] = hosted::findBedValueBytes(data, len, key);
      require(p > data && n > 0 && p + n <= data + size);
    } catch (const plat::Exception&) {
    }
  }
  plat::String text = hosted::bedDumpBody(data, len, nullptr);
  require(text.get() != nullptr);

  try {
    hosted::PackageReader r(data, len);
    (void)r.digest();
    (void)r.signedBytes();
  } catch (const plat::Exception&) {
  }
  if (writeScratch(data, size)) {
    try {
      hosted::PackageReader r(scratch().c_str());
      for (const auto& s : r)
        require(!s.first.empty() && s.first.size() <= 63);
    } catch (const plat::Exception&) {
    }
  }
  return 0;
}
