#include "io/FdHandler.h"

#include <unistd.h>

namespace io {

FdHandler::~FdHandler() {
  if (ownsFd_ && fd_ >= 0) close(fd_);
}

}  // namespace io
