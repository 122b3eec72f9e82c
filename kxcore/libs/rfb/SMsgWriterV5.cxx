#include "rfb/SMsgWriterV5.h"

namespace rfb {

SMsgWriterV5::SMsgWriterV5(SConnection* conn_, rdr::OutStream* os_) : SMsgWriterV4(conn_, os_) {}

SMsgWriterV5::~SMsgWriterV5() = default;

}  // namespace rfb
