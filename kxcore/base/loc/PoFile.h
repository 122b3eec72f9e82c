#pragma once

#include "plat/DString.h"

namespace rdr {
class InStream;
}

namespace loc {

// Reads a translation file (a subset of the gettext PO format) of one locale
// into the catalogues. Bad lines are logged as "%s:%d %s" (description, line,
// message) and skipped; a line too long for the reader or a read error ends
// the file with that exception.
void readPoFile(rdr::InStream& in, const char* description, const char* locale);

// Appends the bytes of one quoted PO string (blanks may precede it) to out;
// raises plat::Exception with the reason when malformed.
void parsePoString(const char* text, plat::DString& out);

}  // namespace loc
