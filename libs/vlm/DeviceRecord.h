#pragma once

// What the console hands out on enrolment: the device's id, its password
// and when to renew. Each text may be absent (null). The console's answers
// use the long member names, the stored form the short ones.

#include "plat/String.h"

namespace plat {
class JsonObject;
}

namespace vlm {

struct DeviceRecord {
  DeviceRecord() = default;
  DeviceRecord(const DeviceRecord&) = default;
  DeviceRecord& operator=(const DeviceRecord&) = default;
  // The password is zeroed: plat::String frees without zeroing.
  ~DeviceRecord() { password.assign(nullptr); }

  // "deviceId", else "id" (else the object's missing-member error);
  // "password", else "pw"; "renewFrom". Each must be a JSON text.
  static DeviceRecord read(const plat::JsonObject& object);

  plat::String deviceId;
  plat::String password;
  plat::String renewFrom;
};

// The record of a console answer or a stored-form text: a JSON object with
// "deviceId" or "id". Raises on anything else; the parser's copy of the
// password is zeroed either way.
DeviceRecord readDeviceRecord(const void* text, int length);

}  // namespace vlm
