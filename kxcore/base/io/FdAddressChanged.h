#pragma once

namespace io {

class FdListener;

// Told when a listener's address changed; the select loop never reports it.
class FdAddressChanged {
 public:
  virtual ~FdAddressChanged();
  virtual void addressChanged(FdListener* listener) = 0;
};

}  // namespace io
