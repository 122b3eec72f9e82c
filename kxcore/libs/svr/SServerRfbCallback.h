#pragma once

namespace svr {

class SConn;

// What the RFB server tells its owner.
class SServerRfbCallback {
 public:
  // A connection is being activated (or resumed after a transfer).
  virtual void connActivating(SConn& conn) { (void)conn; }
  // The desktop's pixel buffer was set or replaced.
  virtual void pixelBufferChanged() {}
  virtual ~SServerRfbCallback() = default;
};

}  // namespace svr
