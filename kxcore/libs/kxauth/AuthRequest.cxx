#include "kxauth/AuthRequest.h"
#include "kxauth/impl/readInto.h"

#include <strings.h>

#include <cstring>

#include "plat/DString.h"
#include "plat/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace kxauth {

namespace {

struct MethodRow {
  uint32_t number;
  const char* name;
};

const MethodRow kMethods[] = {
    {1, "UserPasswd"},   {2, "InteractiveText"}, {3, "PublicKey"},
    {4, "SingleSignOn"}, {5, "PeerToken"},       {6, "CloudSso"},
};

}  // namespace

plat::String authMethodName(uint32_t number) {
  for (const MethodRow& row : kMethods)
    if (row.number == number) return plat::String(row.name);
  return plat::String(plat::DString(plat::kFmt, "[unknown authMethod %d]", int(number)).str());
}

uint32_t authMethodNum(const char* name) {
  if (!name) return 0;
  for (const MethodRow& row : kMethods)
    if (strcasecmp(row.name, name) == 0) return row.number;
  return 0;
}

AuthRequest::AuthRequest(uint32_t method_, const uint8_t* data, int length, bool sensitive_)
    : method(method_), sensitive(sensitive_) {
  if (length > 0) {
    data_ = new uint8_t[size_t(length)];
    memcpy(data_, data, size_t(length));
    length_ = length;
  }
}

AuthRequest::AuthRequest(AuthRequest&& other) noexcept
    : method(other.method), sensitive(other.sensitive), data_(other.data_), length_(other.length_) {
  other.data_ = nullptr;
  other.length_ = 0;
}

AuthRequest& AuthRequest::operator=(AuthRequest&& other) noexcept {
  if (this != &other) {
    free();
    method = other.method;
    sensitive = other.sensitive;
    data_ = other.data_;
    length_ = other.length_;
    other.data_ = nullptr;
    other.length_ = 0;
  }
  return *this;
}

AuthRequest::~AuthRequest() {
  free();
}

void AuthRequest::free() {
  if (data_ && sensitive) plat::secureZero(data_, size_t(length_));
  delete[] data_;
  data_ = nullptr;
  length_ = 0;
}

uint8_t* AuthRequest::takeData(int* length) {
  uint8_t* d = data_;
  *length = length_;
  data_ = nullptr;
  length_ = 0;
  return d;
}

void AuthRequestList::write(rdr::OutStream& os) const {
  // Reachable from the Authentication text: refused, not asserted.
  if (size() > kMaxRecords)
    throw plat::Exception(plat::kFmt, "Too many authentication methods to offer (%zu)", size());
  for (const AuthRequest& r : *this) {
    if (r.length() > kMaxData)
      throw plat::Exception(plat::kFmt, "Authentication offer data too long (%d bytes)",
                            r.length());
  }
  os.writeU16(uint16_t(size()));
  for (const AuthRequest& r : *this) {
    os.writeU16(uint16_t(r.method));
    os.writeU16(uint16_t(r.length()));
    os.writeBytes(r.data(), r.length());
  }
}

void AuthRequestList::read(rdr::InStream& is) {
  AuthRequestList records;
  const int count = is.readU16();
  for (int i = 0; i < count; i++) {
    const uint32_t method = is.readU16();
    const int length = is.readU16();
    std::vector<uint8_t> data(static_cast<size_t>(length));
    readInto(is, data.data(), length);
    records.emplace_back(method, data.data(), length);
  }
  *this = std::move(records);
}

const AuthRequest* AuthRequestList::find(uint32_t method) const {
  for (const AuthRequest& r : *this)
    if (r.method == method) return &r;
  return nullptr;
}

}  // namespace kxauth
