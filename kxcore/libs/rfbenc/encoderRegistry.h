#pragma once

#include <memory>
#include <span>

#include "rfbenc/Encoder.h"

// The process-wide map from encoding number to encoder factory. It is
// filled before the first connection exists and only read afterwards, all
// on the main thread, so it is not locked.

namespace rfb {

class EncoderCallback;

// Registers the built-in encoders once; later calls do nothing.
void registerEncoders();
// add: inserts or replaces the factory for encoding; !add: removes it
// (nothing when absent).
void registerEncoder(int encoding, EncoderFactory factory, bool add);
bool isEncodingRegistered(int encoding);
// A new encoder, or null when none is registered.
std::unique_ptr<Encoder> createEncoder(int encoding, EncoderCallback* writer);
// The registered numbers in ascending order. The list is refilled by every
// call: read it before calling again.
std::span<const int> registeredEncodings();

}  // namespace rfb
