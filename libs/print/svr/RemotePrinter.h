#pragma once

// One printer a viewer shares: made from the printer-information file of
// its share.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "print/PrinterIniFile.h"

namespace rfb {
class Connection;
}

namespace print {

class RemotePrinter {
 public:
  // path: the downloaded printer-information file; name: its name in the
  // share. Raises what reading the file raises ("String exceeds maximum
  // length" for a line over 1024 bytes).
  RemotePrinter(const std::string& name, const std::string& path, rfb::Connection* conn,
                uint32_t shareNumber, const std::vector<std::string>& serverFormats);

  std::string name;
  std::optional<std::string> queueName;
  // From the line starting "[ZELPrinterInfo]" to the first empty line, each
  // line ended by a line feed; none without such a line.
  std::optional<std::string> infoSection;
  std::optional<std::string> chosenFormat;
  PrinterIniFile info;
  rfb::Connection* connection;  // not owned
  uint32_t shareNumber;
};

}  // namespace print
