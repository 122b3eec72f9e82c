#pragma once

// The printer-information file a viewer sends for each printer it shares:
// every name/value pair of the file, whatever its section, in one map (a
// later value of a name replaces an earlier one). The server reads
// "Version" (must start "1."), "PrintFormats" ("," separated),
// "MakeDefault" and "PaperSize".

#include <map>
#include <optional>
#include <string>

#include "print/IniParser.h"

namespace print {

class PrinterIniFile : public IniParser::Callback {
 public:
  // Empty.
  PrinterIniFile() = default;
  // Reads and parses the file (readIniFile, IniParser::parse); their
  // failures propagate.
  explicit PrinterIniFile(const std::string& path);
  // Parses ini text.
  static PrinterIniFile fromText(const std::string& text);

  void newSection(const char* name) override;
  void parameter(const char* name, const char* value) override;

  std::optional<std::string> getString(const std::string& name) const;
  // The value's leading decimal number (after white space and a sign; 0
  // when no digit starts it), or def when the name is absent.
  int getInt(const std::string& name, int def) const;

  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace print
