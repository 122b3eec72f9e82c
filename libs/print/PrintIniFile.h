#pragma once

// The print-job file the print service's back-end writes for each job:
// [Device] DeviceName (the queue), [Document] Name and numbers,
// [ZELPrinterInfo] RealPrinterName, and in a section named after each
// format the job's data files as File0, File1 ... in the order they occur.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "print/IniParser.h"

namespace print {

class PrintIniFile : public IniParser::Callback {
 public:
  // Reads and parses the file (readIniFile, IniParser::parse); their
  // failures propagate.
  explicit PrintIniFile(const std::string& path);
  // Parses ini text.
  static PrintIniFile fromText(const std::string& text);

  void newSection(const char* name) override;
  void parameter(const char* name, const char* value) override;

  // The first of "ZRLE", "PDF", "PS" with a section holding files; none
  // when the job names no format (such a job has no files to send:
  // refuse it).
  std::optional<std::string> format() const;
  // The files of the job's format; empty when it has none.
  const std::vector<std::string>& files() const;

  std::string deviceName;
  std::string realPrinterName;
  std::string documentName;
  uint32_t horizontalResolution = 0;
  uint32_t verticalResolution = 0;
  uint32_t paperWidth = 0;
  uint32_t paperLength = 0;
  uint32_t paperSize = 0;
  uint32_t orientation = 0;
  uint32_t copies = 0;
  uint32_t collate = 0;
  bool collateGiven = false;
  // Section name to its files; files before any section under "".
  std::map<std::string, std::vector<std::string>> fileLists;

 private:
  PrintIniFile() = default;

  std::optional<std::string> section_;
};

}  // namespace print
