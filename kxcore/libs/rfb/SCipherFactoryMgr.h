#pragma once

#include <cstdint>

#include "io/Io.h"
#include "rfb/SCipherFactory.h"
#include "rfb/SecNums.h"

namespace rfb {

class PskHintList;
class SConnection;

// The cipher suites a server offers on generations 5 and 6: which suites a
// connection may use, in which order, and (create) the cipher of the
// chosen one.
class SCipherFactoryMgr : public SCipherFactory {
 public:
  ~SCipherFactoryMgr() override;

  // Appends the suites usable on an Io with these properties, in the
  // server's order of preference.
  virtual void listSuites(rfb::SecNums& suites, const io::IoFlags& properties) = 0;
  // Whether the suite can serve the viewer's PSK hints on conn; the
  // default accepts every suite.
  virtual bool isReady(uint32_t suite, const PskHintList& hints, SConnection& conn);
  // The server's list for conn: listSuites for its Io's properties without
  // the suites isReady refuses, order kept.
  void suitesFor(rfb::SecNums& suites, const PskHintList& hints, SConnection& conn);
};

}  // namespace rfb
