#pragma once

// The PPD of the print service's queues of viewer printers: one built-in
// template ("zelprinter.ppd-template", 16 media, RGB, resolutions of 72 to
// 4000 dpi) with the default paper of the viewer's printer and a filter
// line for the data format the back-end gets: "PDF" PDF, "ZRLE" CUPS
// raster, anything else PostScript (no filter line).

namespace rdr {
class OutStream;
}

namespace print {

// The paper name of a viewer's paper-size code ("PaperSize"); null for a
// code not known (the PPD then defaults to "Letter").
const char* paperSizeName(int code);

// The "*cupsFilter" line of a format, empty for PostScript.
const char* ppdFilterLine(const char* format);

// Writes the PPD for format (may be null) and paper-size code to out;
// out's failures propagate.
void writePpd(const char* format, int paperSizeCode, rdr::OutStream& out);

}  // namespace print
