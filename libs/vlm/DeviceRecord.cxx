#include "vlm/DeviceRecord.h"

#include "plat/json/JsonObject.h"

namespace vlm {

namespace {

plat::String textOf(const plat::SharedPtr<plat::JsonValue>& value) {
  return value ? plat::String(value->asString().str()) : plat::String();
}

}  // namespace

DeviceRecord DeviceRecord::read(const plat::JsonObject& object) {
  DeviceRecord record;
  plat::SharedPtr<plat::JsonValue> id = object.getOptional("deviceId");
  record.deviceId = textOf(id ? id : object.get("id"));
  plat::SharedPtr<plat::JsonValue> pw = object.getOptional("password");
  record.password = textOf(pw ? pw : object.getOptional("pw"));
  record.renewFrom = textOf(object.getOptional("renewFrom"));
  return record;
}

}  // namespace vlm
