#pragma once

#include <cstdint>
#include <vector>

#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace kxauth {

// The authentication methods by number (16 bits on the wire).
enum AuthMethod : uint32_t {
  kAuthUserPasswd = 1,
  kAuthInteractiveText = 2,
  kAuthPublicKey = 3,
  kAuthSingleSignOn = 4,
  kAuthPeerToken = 5,
  kAuthCloudSso = 6,
};

// The method's name, or "[unknown authMethod %d]".
plat::String authMethodName(uint32_t number);
// The number of the method named so ignoring ASCII case; 0 for none.
uint32_t authMethodNum(const char* name);

// One offered method with the data its factory wrote. Moved, not copied;
// sensitive data is wiped before it is freed or replaced.
class AuthRequest {
 public:
  AuthRequest() = default;
  AuthRequest(uint32_t method, const uint8_t* data, int length, bool sensitive = false);
  AuthRequest(AuthRequest&& other) noexcept;
  AuthRequest& operator=(AuthRequest&& other) noexcept;
  AuthRequest(const AuthRequest&) = delete;
  AuthRequest& operator=(const AuthRequest&) = delete;
  ~AuthRequest();

  uint32_t method = 0;
  // Hands the data over: the caller owns the bytes (new[]), length in *length.
  uint8_t* takeData(int* length);
  const uint8_t* data() const { return data_; }
  int length() const { return length_; }
  bool sensitive = false;

 private:
  void free();

  uint8_t* data_ = nullptr;  // owned, new[]
  int length_ = 0;
};

// The methods of message 6: u16 count, per record u16 method, u16 length and
// the data.
class AuthRequestList : public std::vector<AuthRequest> {
 public:
  static constexpr size_t kMaxRecords = 65535;
  static constexpr int kMaxData = 65535;

  // plat::Exception when the list has more records or a record more data
  // than the form carries (the configuration can make such lists).
  void write(rdr::OutStream& os) const;
  // Replaces the list; rdr::BlockException when the stream runs short.
  void read(rdr::InStream& is);
  // The first record of the method, or null.
  const AuthRequest* find(uint32_t method) const;
};

}  // namespace kxauth
