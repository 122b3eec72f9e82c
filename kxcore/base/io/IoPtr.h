#pragma once

// The owning handle of a connection. Dropping or resetting it shuts the Io
// down the way an abandoning owner does: no flush, the handler not told.
// release() hands the raw Io on to code that takes over its shutdown.

#include <memory>

#include "io/Io.h"

namespace io {

struct IoShutdown {
  void operator()(Io* io) const noexcept { io->shutdown(false, false); }
};

using IoPtr = std::unique_ptr<Io, IoShutdown>;

}  // namespace io
