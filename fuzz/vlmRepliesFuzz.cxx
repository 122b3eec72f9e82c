// Console join and renew answers, and stored enrolment values, into the
// record reader. A record read always has a device id, and its stored form
// reads back as the same record.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "vlm/DeviceRecord.h"
#include "vlm/VlmConfig.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "console replies harness: %s\n", what);
  abort();
}

bool same(const plat::String& a, const plat::String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
  return strcmp(a.get(), b.get()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  vlm::DeviceRecord record;
  try {
    record = vlm::readDeviceRecord(data, int(size));
  } catch (const plat::Exception&) {
    return 0;
  }
  if (record.deviceId.isNull()) fail("record without a device id");
  plat::MBuf<unsigned char> stored = vlm::VlmConfig::storedForm(record);
  vlm::DeviceRecord back;
  try {
    back = vlm::readDeviceRecord(stored.data(), stored.length());
  } catch (const plat::Exception& e) {
    fprintf(stderr, "%s\n", e.str());
    fail("stored form does not read back");
  }
  if (!same(back.deviceId, record.deviceId)) fail("device id changed");
  if (!same(back.password, record.password)) fail("password changed");
  if (!same(back.renewFrom, record.renewFrom)) fail("renewal time changed");
  return 0;
}
