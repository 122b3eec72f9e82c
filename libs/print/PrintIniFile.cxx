/*
 * Turns the ini text of a print job into fields and per-section file lists. Both ways in, a path
 * or a text, hand the object itself to the parser as its callback: newSection() remembers the
 * section, and each following parameter() call is sorted by it. format() and files() then read the
 * collected lists, so they mean something only once parsing is done.
 */
#include "print/PrintIniFile.h"

#include <cstdlib>
#include <cstring>

#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rdr/MemInStream.h"

namespace print {

namespace {

plat::LogSrc vlog("PrintIniFile");

// Takes the leading decimal digits; a value with none gives 0, and a negative one wraps to 32
// bits, so "-1" becomes 4294967295.
uint32_t number(const char* value) {
  return uint32_t(strtol(value, nullptr, 10));
}

}  // namespace

PrintIniFile::PrintIniFile(const std::string& path) {
  vlog.debug("create object - filename= %s", path.c_str());
  const std::string text = readIniFile(path);
  rdr::MemInStream in(text.data(), int(text.size()));
  IniParser::parse(*this, in);
}

PrintIniFile PrintIniFile::fromText(const std::string& text) {
  PrintIniFile file;
  rdr::MemInStream in(text.data(), int(text.size()));
  IniParser::parse(file, in);
  return file;
}

void PrintIniFile::newSection(const char* name) {
  vlog.debugVerbose("newSection - section= %s", name);
  section_ = name;
}

void PrintIniFile::parameter(const char* name, const char* value) {
  // An unset section and one named "" share the key "" in fileLists; the named sections below are
  // matched only once a section has begun.
  const std::string section = section_.value_or("");
  if (section_ && section == "Device") {
    if (strcmp(name, "DeviceName") == 0) deviceName = value;
  } else if (section_ && section == "Document") {
    struct Field {
      const char* name;
      uint32_t PrintIniFile::*member;
    };
    // Names outside this table and the three tested below are ignored, as is a "File0" inside
    // [Document], since this branch has already taken the section.
    static const Field fields[] = {
        {"Orientation", &PrintIniFile::orientation},
        {"HorizontalResolution", &PrintIniFile::horizontalResolution},
        {"VerticalResolution", &PrintIniFile::verticalResolution},
        {"PaperWidth", &PrintIniFile::paperWidth},
        {"PaperLength", &PrintIniFile::paperLength},
        {"PaperSize", &PrintIniFile::paperSize},
    };
    if (strcmp(name, "Name") == 0) {
      documentName = value;
    } else if (strcmp(name, "Copies") == 0) {
      copies = number(value);
      vlog.debug("ini document copies number (%d)", int(copies));
    } else if (strcmp(name, "Collate") == 0) {
      collate = number(value);
      collateGiven = true;
      vlog.debug("ini document collate (%d)", int(collate));
    } else {
      for (const Field& f : fields)
        if (strcmp(name, f.name) == 0) this->*f.member = number(value);
    }
  } else if (section_ && section == "ZELPrinterInfo") {
    if (strcmp(name, "RealPrinterName") == 0) realPrinterName = value;
  } else if (strncmp(name, "File", 4) == 0) {
    const char* cursor = name + 4;
    // The index only proves that the name is "File" and a whole number; it does not order the
    // list. "File1" before "File0" stays first, and "File1x" is skipped.
    int index;
    if (plat::parseInt(index, cursor, 10) && *cursor == '\0') fileLists[section].push_back(value);
  }
}

std::optional<std::string> PrintIniFile::format() const {
  // The order of this list is the preference: a job with both [PDF] and [ZRLE] files is a "ZRLE"
  // job.
  for (const char* f : {"ZRLE", "PDF", "PS"}) {
    auto it = fileLists.find(f);
    if (it != fileLists.end() && !it->second.empty()) return std::string(f);
  }
  return std::nullopt;
}

const std::vector<std::string>& PrintIniFile::files() const {
  // Static, because a reference is returned and must outlive the call. Otherwise the reference
  // points into fileLists, and at() finds its key because format() has just seen it.
  static const std::vector<std::string> none;
  const std::optional<std::string> f = format();
  if (!f) return none;
  return fileLists.at(*f);
}

}  // namespace print
