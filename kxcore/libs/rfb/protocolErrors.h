#pragma once

// Malformed input from a peer: plat::ProtocolError with a formatted text.

namespace rfb {

[[noreturn]] void throwProtocolError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace rfb
