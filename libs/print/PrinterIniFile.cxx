/*
 * Flattens an ini file into one name-to-value map: the parser calls back into the object, sections
 * are dropped, and the getters look names up afterwards.
 */
#include "print/PrinterIniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "rdr/MemInStream.h"

namespace print {

PrinterIniFile::PrinterIniFile(const std::string& path) {
  const std::string text = readIniFile(path);
  rdr::MemInStream in(text.data(), int(text.size()));
  IniParser::parse(*this, in);
}

PrinterIniFile PrinterIniFile::fromText(const std::string& text) {
  PrinterIniFile file;
  rdr::MemInStream in(text.data(), int(text.size()));
  IniParser::parse(file, in);
  return file;
}

// Ignoring sections means that equal names in different sections share one entry.
void PrinterIniFile::newSection(const char*) {}

void PrinterIniFile::parameter(const char* name, const char* value) {
  values_[name] = value;
}

std::optional<std::string> PrinterIniFile::getString(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

int PrinterIniFile::getInt(const std::string& name, int def) const {
  auto it = values_.find(name);
  if (it == values_.end()) return def;
  errno = 0;
  // Where long is 64 bits it holds values an int cannot, hence the clamping below: "3000000000"
  // gives 2147483647.
  const long v = strtol(it->second.c_str(), nullptr, 10);
  // Out of range: the nearest int, as strtol clamps a long.
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

}  // namespace print
