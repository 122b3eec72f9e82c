#include "print/svr/RemotePrinter.h"

#include "plat/DString.h"
#include "plat/EndOfStream.h"
#include "plat/StrSet.h"
#include "plat/String.h"
#include "rdr/FileInStream.h"

namespace print {

RemotePrinter::RemotePrinter(const std::string& name_, const std::string& path,
                             rfb::Connection* conn, uint32_t number,
                             const std::vector<std::string>& serverFormats)
    : name(name_), info(path), connection(conn), shareNumber(number) {
  rdr::FileInStream in(path.c_str(), 0);
  bool inSection = false;
  std::string section;
  for (;;) {
    plat::DString line;
    try {
      in.readLine(line, 1024, nullptr, true);
    } catch (rdr::EndOfStream&) {
      break;
    }
    if (line.length() == 0) break;
    if (!inSection && std::string(line.str()).rfind("[ZELPrinterInfo]", 0) == 0) inSection = true;
    if (inSection) section += std::string(line.str()) + "\n";
  }
  if (inSection) infoSection = section;
  const std::optional<std::string> formats = info.getString("PrintFormats");
  if (formats) {
    const plat::StrSet offered = plat::strToSet(formats->c_str(), ',');
    for (const std::string& f : serverFormats) {
      for (const plat::String& o : offered)
        if (f == o.str()) chosenFormat = f;
      if (chosenFormat) break;
    }
  }
}

}  // namespace print
