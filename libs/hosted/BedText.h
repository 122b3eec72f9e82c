#pragma once

// The text form of BED values for logs, and the formatters that turn hosted
// bodies into it. Nothing parses the text back.

#include "plat/String.h"

namespace hosted {

// The text form of a body that must hold one BED map, or "<not BED-encoded
// data: %s>" with the failure's message. contentType may be null. Never
// raises.
plat::String bedDumpBody(const void* body, int len, const char* contentType);

// Whether a map key holds a secret, which the text form shows by length only.
bool isSecretBedKey(const char* key);

// Turns a body with its content type into log text.
class HostedFormatCallback {
 public:
  virtual ~HostedFormatCallback();
  // contentType may be null.
  virtual plat::String format(const char* contentType, const void* body, int len) = 0;
};

// bedDumpBody.
class BedFormatCallback : public HostedFormatCallback {
 public:
  plat::String format(const char* contentType, const void* body, int len) override;
};

// The JSON text form for a body whose type is absent or names JSON, the
// default formatter's text otherwise.
class JsonFormatCallback : public HostedFormatCallback {
 public:
  plat::String format(const char* contentType, const void* body, int len) override;
};

// The process-wide BED formatter.
HostedFormatCallback& defaultFormatCallback();

}  // namespace hosted
