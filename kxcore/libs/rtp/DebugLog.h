#pragma once

namespace plat {
class IntParameter;
}

namespace rtp {

// "_RtpLogging" (0 to 2): the debug level each peer connection and track
// copies when it is made.
plat::IntParameter& rtpLoggingParameter();
int rtpLogging();

// Per-object debug line on the log source "RtpDebug": written as
// "[address] text" at level 100 when *object (the object's own debug level,
// its first member) is at least level. The text is cut at 255 bytes on a
// character boundary.
void debugLog(const int* object, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace rtp
