#pragma once

// The ini text of the printer-information and print-job files: "[name]"
// section lines (text after "]" ignored), "name=value" pairs (nothing
// trimmed, case-sensitive), empty lines and ";" comments skipped; lines of
// at most 4096 bytes, invalid UTF-8 repaired.

#include <cstddef>
#include <string>

namespace rdr {
class InStream;
}

namespace print {

class IniParser {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    // The texts are the parser's, for the duration of the call.
    virtual void newSection(const char* name) = 0;
    virtual void parameter(const char* name, const char* value) = 0;
  };

  static constexpr int kMaxLine = 4096;

  // Parses to the end of in. Raises plat::Exception "bad Section" or "bad
  // Name/Value pair" for a malformed line, rdr::StringTooLongException
  // "String exceeds maximum length" for a longer line.
  static void parse(Callback& callback, rdr::InStream& in);
};

// The largest printer-information or print-job file read: a few lines of
// names and paths.
constexpr size_t kMaxIniFileBytes = 64 * 1024;

// The bytes of a file of at most kMaxIniFileBytes. Raises "Error opening
// \"%s\"" when it cannot be opened, "%s is not a regular file" and "%s is
// too large" (plat::Exception).
std::string readIniFile(const std::string& path);

// The lines of printer-information text from the one starting
// "[ZELPrinterInfo]" up to the first empty line, each ended by a line feed;
// empty when there is none, or when an empty line comes before it.
std::string printerInfoSection(const std::string& text);

}  // namespace print
