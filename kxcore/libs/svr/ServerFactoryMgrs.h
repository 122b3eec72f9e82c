#pragma once

#include "kxauth/SAuthFactoryMgr.h"
#include "rfb/SecNums.h"
#include "rfbsec/SCipherFactoryMgr.h"
#include "rfbsec/SSecTypeFactoryMgr.h"

// The server's three factory managers: they fill what the security policy
// enables and keep it current while the five policy parameters change and
// authentication methods come and go. Each applies the policy when made;
// afterwards every change re-applies it to all managers that exist.

namespace svr {

// Security types: the ordinary and unauthenticated ("skipAuth") types and
// method names.
class SSecTypeFactoryMgr : public rfbsec::SSecTypeFactoryMgr {
 public:
  SSecTypeFactoryMgr();
  ~SSecTypeFactoryMgr() override;
  void applyPolicy(const char* encryption, const char* authentication,
                   const char* reverseAuthentication, const char* securityTypes,
                   const char* reverseSecurityTypes);
};

// Cipher suites: the enabled list from Encryption.
class SCipherFactoryMgr : public rfbsec::SCipherFactoryMgr {
 public:
  SCipherFactoryMgr();
  ~SCipherFactoryMgr() override;
  void applyPolicy(const char* encryption);
  // Appends, in the preference order, the suites with keyBits of key bits
  // and record encryption.
  static void appendSuites(int keyBits, rfb::SecNums& list);
};

// Authentication flows from Authentication and ReverseAuthentication.
class SAuthFactoryMgr : public kxauth::SAuthFactoryMgr {
 public:
  // allowNone: unauthenticated flows get the process's anonymous sessions.
  explicit SAuthFactoryMgr(bool allowNone);
  ~SAuthFactoryMgr() override;
  void applyPolicy(const char* authentication, const char* reverseAuthentication);
};

}  // namespace svr
