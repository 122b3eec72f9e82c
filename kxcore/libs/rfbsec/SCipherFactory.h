#pragma once

#include <cstdint>

#include "rfb/SCipherFactory.h"

namespace rfb {
class PskHintList;
class SConnection;
}  // namespace rfb

namespace rfbsec {

class SCipherFactoryMgr;

// A factory of server ciphers that registers itself, by suite id, with a
// cipher-factory manager for as long as it lives.
class SCipherFactory : public rfb::SCipherFactory {
 public:
  // Registers under first and then second where they are not 0; with no
  // manager it registers nowhere. mgr: not owned; outlives this.
  SCipherFactory(SCipherFactoryMgr* mgr, uint32_t first, uint32_t second);
  ~SCipherFactory() override;
  SCipherFactory(const SCipherFactory&) = delete;
  SCipherFactory& operator=(const SCipherFactory&) = delete;

  // Whether a cipher of the suite can serve the viewer's hints on conn;
  // the default says yes.
  virtual bool isReady(uint32_t suite, const rfb::PskHintList& hints, rfb::SConnection& conn);

 protected:
  SCipherFactoryMgr* mgr;  // not owned; may be null
};

}  // namespace rfbsec
