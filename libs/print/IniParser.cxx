#include "print/IniParser.h"

#include <sys/stat.h>

#include <cstring>

#include "plat/DString.h"
#include "plat/EndOfStream.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "rdr/InStream.h"

namespace print {

void IniParser::parse(Callback& callback, rdr::InStream& in) {
  plat::DString line;
  for (;;) {
    line.clear();
    try {
      in.readLine(line, kMaxLine, nullptr, true);
    } catch (rdr::EndOfStream&) {
      return;
    }
    const char* text = line.str();
    if (text[0] == '[') {
      const char* close = strchr(text, ']');
      if (!close) throw plat::Exception("bad Section");
      const std::string name(text + 1, size_t(close - text - 1));
      callback.newSection(name.c_str());
    } else if (text[0] == '\0' || text[0] == ';') {
      continue;
    } else {
      const char* equals = strchr(text, '=');
      if (!equals) throw plat::Exception("bad Name/Value pair");
      const std::string name(text, size_t(equals - text));
      callback.parameter(name.c_str(), equals + 1);
    }
  }
}

std::string readIniFile(const std::string& path) {
  plat::File file(path.c_str(), plat::File::kRead, 0);
  struct stat st;
  if (fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))
    throw plat::Exception(plat::kFmt, "%s is not a regular file", path.c_str());
  if (uint64_t(st.st_size) > kMaxIniFileBytes)
    throw plat::Exception(plat::kFmt, "%s is too large", path.c_str());
  std::string bytes;
  char buf[4096];
  for (;;) {
    int n;
    try {
      n = file.read(buf, sizeof buf);
    } catch (rdr::EndOfStream&) {
      break;
    }
    bytes.append(buf, size_t(n));
    // It may have grown since.
    if (bytes.size() > kMaxIniFileBytes)
      throw plat::Exception(plat::kFmt, "%s is too large", path.c_str());
  }
  return bytes;
}

std::string printerInfoSection(const std::string& text) {
  std::string out;
  bool in = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (!in && line.compare(0, 16, "[ZELPrinterInfo]") == 0) in = true;
    if (in) out += line + "\n";
  }
  return out;
}

}  // namespace print
