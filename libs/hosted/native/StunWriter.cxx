#include "hosted/native/StunWriter.h"

namespace hosted {

StunWriter::~StunWriter() = default;

}  // namespace hosted
