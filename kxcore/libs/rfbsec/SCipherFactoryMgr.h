#pragma once

#include <cstdint>
#include <map>

#include "io/Io.h"
#include "rfb/SCipherFactoryMgr.h"
#include "rfb/SecNums.h"

namespace rfbsec {

class SCipherFactory;

// The cipher factories registered by suite id, and which of their suites a
// connection may use: the policy's enabled list gives the order, the
// connection's properties and the 256-bit permission filter it.
//
// Connection properties that matter: "requiresEnc" (only suites with record
// encryption keys), "requiresPsk" (only pre-shared-key suites),
// "secureTransport" (suites without record encryption allowed).
class SCipherFactoryMgr : public rfb::SCipherFactoryMgr {
 public:
  SCipherFactoryMgr();
  ~SCipherFactoryMgr() override;
  SCipherFactoryMgr(const SCipherFactoryMgr&) = delete;
  SCipherFactoryMgr& operator=(const SCipherFactoryMgr&) = delete;

  // The eligible factory's cipher. "Cipher suite %d not supported" when
  // there is none, "Cipher suite %s not configured" when the suite is not
  // enabled.
  std::unique_ptr<rfb::SCipher> create(uint32_t suite, rfb::SConnection& conn) override;
  // The enabled suites, in order, that have an eligible factory.
  void listSuites(rfb::SecNums& suites, const io::IoFlags& properties) override;
  // The eligible factory's answer; false without one.
  bool isReady(uint32_t suite, const rfb::PskHintList& hints, rfb::SConnection& conn) override;

  // Sets or replaces the factory of the suite; null removes the suite.
  void registerFactory(uint32_t suite, rfbsec::SCipherFactory* factory);
  // Removes every suite of the factory.
  void unregisterFactory(rfbsec::SCipherFactory* factory);
  // The factory of the suite if the suite may run on a connection with
  // these properties; null otherwise.
  rfbsec::SCipherFactory* eligibleFactory(uint32_t suite, const io::IoFlags& properties) const;
  // Whether any suite is listed on a transport that is itself secure: is
  // any security configured at all.
  bool hasSuitesForSecureTransport();

  std::map<uint32_t, rfbsec::SCipherFactory*> factories;  // not owned
  // The suites the policy enables, in order of preference.
  rfb::SecNums enabledSuites;
  bool allow256 = false;
};

}  // namespace rfbsec
