// Fuzz harness of the stored console enrolment: a "VLMConfig" value goes
// through the JSON parser into the record reader; a record that reads is
// written in its stored form again, which must read back into the same
// record. Nothing may abort or read out of bounds.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "plat/Exception.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "vlm/DeviceRecord.h"
#include "vlm/VlmConfig.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

bool sameText(const plat::String& a, const plat::String& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull();
  return strcmp(a.get(), b.get()) == 0;
}

vlm::DeviceRecord readRecord(const void* data, int length) {
  plat::JsonParser parser(data, length);
  plat::SharedPtr<plat::JsonValue> doc = parser.parseValue(0);
  return vlm::DeviceRecord::read(doc->asObject());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vlm::DeviceRecord record;
  try {
    record = readRecord(data, int(size));
  } catch (const plat::Exception&) {
    return 0;
  }
  require(!record.deviceId.isNull());
  plat::MBuf<unsigned char> stored = vlm::VlmConfig::storedForm(record);
  require(stored.isSecure());
  vlm::DeviceRecord back;
  try {
    back = readRecord(stored.data(), stored.length());
  } catch (const plat::Exception&) {
    abort();
  }
  require(sameText(back.deviceId, record.deviceId));
  require(sameText(back.password, record.password));
  require(sameText(back.renewFrom, record.renewFrom));
  return 0;
}
