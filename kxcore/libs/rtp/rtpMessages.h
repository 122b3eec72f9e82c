#pragma once

// The built-in texts of the RTP media library. Every source file that uses
// a key registers them from its static initialisation; only the first call
// registers anything.

namespace rtp {

// Registers the texts on the first call and returns the number of calls so
// far, this one included.
int registerMessages();

}  // namespace rtp
