#pragma once

#include <cstdint>
#include <memory>

#include "io/Io.h"
#include "kxutil/SecNums.h"

namespace rfb {

class CipherParams;
class SCipher;
class SConnection;

// The cipher suites a server offers on generations 5 and 6: which suites a
// connection may use, in which order, and the cipher of the chosen one.
class SCipherFactoryMgr {
 public:
  virtual ~SCipherFactoryMgr();

  // A new cipher of the suite on conn; null when the suite is unknown.
  virtual std::unique_ptr<SCipher> create(uint32_t suite, SConnection& conn) = 0;
  // Appends the suites usable on an Io with these properties, in the
  // server's order of preference.
  virtual void listSuites(kxutil::SecNums& suites, const io::IoFlags& properties) = 0;
  // Whether the suite can serve the viewer's parameter records on conn;
  // the default accepts every suite.
  virtual bool isReady(uint32_t suite, const CipherParams& params, SConnection& conn);
  // The server's list for conn: listSuites for its Io's properties without
  // the suites isReady refuses, order kept.
  void suitesFor(kxutil::SecNums& suites, const CipherParams& params, SConnection& conn);
};

}  // namespace rfb
