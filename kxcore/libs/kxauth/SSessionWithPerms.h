#pragma once

#include <array>
#include <cstdint>

#include "kxauth/SSession.h"
#include "plat/String.h"

namespace kxauth {

// A session that carries what the viewer may do: one value per permission
// letter a to z.
class SSessionWithPerms : public SSession {
 public:
  enum Value : uint32_t { kUnset = 0, kGranted = 1, kDenied = 2 };
  // The letter of the right to hear the desktop's audio.
  static constexpr char kAudioLetter = 'l';

  SSessionWithPerms();
  ~SSessionWithPerms() override;

  // Some letter is granted.
  bool grantsAccess() const override;

  // kUnset for anything but a to z.
  uint32_t permission(char letter) const;
  // Letters outside a to z and values above kDenied are refused with
  // plat::Exception.
  void setPermission(char letter, uint32_t value);
  // Grants every letter of the text (a to z only, else plat::Exception).
  void grant(const char* letters);
  // kGranted when the session may hear the desktop's audio.
  uint32_t audioPermission() const { return permission(kAudioLetter); }

  // The class of user the verifier set; null when none.
  plat::String role;
  bool guest = false;
  // Set after this session was merged into another.
  bool merged = false;

 private:
  std::array<uint32_t, 26> values_{};
};

}  // namespace kxauth
