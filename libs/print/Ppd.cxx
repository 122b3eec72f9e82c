#include "print/Ppd.h"

#include <cstring>

#include "plat/BuiltInResource.h"
#include "plat/EndOfStream.h"
#include "rdr/MemInStream.h"
#include "rdr/OutStream.h"
#include "rdr/SubstitutingInStream.h"
#include "rdr/Substitutor.h"

namespace print {

namespace {

// The PPD of every virtual queue: "$PAPERSIZE" becomes the default paper,
// "$FILTER" the line telling the print service what to hand the back-end.
const char kTemplate[] = R"PPD(*PPD-Adobe: "4.3"
*%%%% PPD file for Virtual Printer with CUPS.
*%%%% Created by the CUPS PPD Compiler CUPS v2.2.7.
*FormatVersion: "4.3"
*FileVersion: "2.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "zelprinter.ppd-template"
*Product: "(Virtual Printer)"
*Manufacturer: "Kovalt"
*ModelName: "Kovalt Virtual Printer"
*ShortNickName: "Kovalt Virtual Printer"
*NickName: "Kovalt Virtual Printer, 2.0"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.2
*cupsModelNumber: 0
*cupsManualCopies: False
$FILTER
*cupsLanguages: "en"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: $PAPERSIZE
*PageSize Tabloid/Tabloid: "<</PageSize[792 1224]/ImagingBBox null>>setpagedevice"
*PageSize Ledger/US Ledger: "<</PageSize[1224 792]/ImagingBBox null>>setpagedevice"
*PageSize Legal/US Legal: "<</PageSize[612 1008]/ImagingBBox null>>setpagedevice"
*PageSize Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize A3/A3: "<</PageSize[842 1191]/ImagingBBox null>>setpagedevice"
*PageSize A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]/ImagingBBox null>>setpagedevice"
*PageSize ISOB4/B4: "<</PageSize[709 1001]/ImagingBBox null>>setpagedevice"
*PageSize B4/JIS B4: "<</PageSize[729 1032]/ImagingBBox null>>setpagedevice"
*PageSize B5/JIS B5: "<</PageSize[516 729]/ImagingBBox null>>setpagedevice"
*PageSize C4/Envelope C4: "<</PageSize[649 918]/ImagingBBox null>>setpagedevice"
*PageSize C5/Envelope C5: "<</PageSize[459 649]/ImagingBBox null>>setpagedevice"
*PageSize C6/Envelope C6: "<</PageSize[323 459]/ImagingBBox null>>setpagedevice"
*PageSize EnvDL/Envelope DL: "<</PageSize[312 624]/ImagingBBox null>>setpagedevice"
*PageSize LetterSmall/US Letter Small: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageSize A4Small/A4 Small: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: $PAPERSIZE
*PageRegion Tabloid/Tabloid: "<</PageSize[792 1224]/ImagingBBox null>>setpagedevice"
*PageRegion Ledger/US Ledger: "<</PageSize[1224 792]/ImagingBBox null>>setpagedevice"
*PageRegion Legal/US Legal: "<</PageSize[612 1008]/ImagingBBox null>>setpagedevice"
*PageRegion Letter/US Letter: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion A3/A3: "<</PageSize[842 1191]/ImagingBBox null>>setpagedevice"
*PageRegion A4/A4: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]/ImagingBBox null>>setpagedevice"
*PageRegion ISOB4/B4: "<</PageSize[709 1001]/ImagingBBox null>>setpagedevice"
*PageRegion B4/JIS B4: "<</PageSize[729 1032]/ImagingBBox null>>setpagedevice"
*PageRegion B5/JIS B5: "<</PageSize[516 729]/ImagingBBox null>>setpagedevice"
*PageRegion C4/Envelope C4: "<</PageSize[649 918]/ImagingBBox null>>setpagedevice"
*PageRegion C5/Envelope C5: "<</PageSize[459 649]/ImagingBBox null>>setpagedevice"
*PageRegion C6/Envelope C6: "<</PageSize[323 459]/ImagingBBox null>>setpagedevice"
*PageRegion EnvDL/Envelope DL: "<</PageSize[312 624]/ImagingBBox null>>setpagedevice"
*PageRegion LetterSmall/US Letter Small: "<</PageSize[612 792]/ImagingBBox null>>setpagedevice"
*PageRegion A4Small/A4 Small: "<</PageSize[595 842]/ImagingBBox null>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: $PAPERSIZE
*ImageableArea Tabloid/Tabloid: "0 0 792 1224"
*ImageableArea Ledger/US Ledger: "0 0 1224 792"
*ImageableArea Legal/US Legal: "0 0 612 1008"
*ImageableArea Letter/US Letter: "0 0 612 792"
*ImageableArea A3/A3: "0 0 842 1191"
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea A5/A5: "0 0 420 595"
*ImageableArea ISOB4/B4: "0 0 709 1001"
*ImageableArea B4/JIS B4: "0 0 729 1032"
*ImageableArea B5/JIS B5: "0 0 516 729"
*ImageableArea C4/Envelope C4: "0 0 649 918"
*ImageableArea C5/Envelope C5: "0 0 459 649"
*ImageableArea C6/Envelope C6: "0 0 323 459"
*ImageableArea EnvDL/Envelope DL: "0 0 312 624"
*ImageableArea LetterSmall/US Letter Small: "30 31 582 761"
*ImageableArea A4Small/A4 Small: "28 30 566 811"
*DefaultPaperDimension: $PAPERSIZE
*PaperDimension Tabloid/Tabloid: "792 1224"
*PaperDimension Ledger/US Ledger: "1224 792"
*PaperDimension Legal/US Legal: "612 1008"
*PaperDimension Letter/US Letter: "612 792"
*PaperDimension A3/A3: "842 1191"
*PaperDimension A4/A4: "595 842"
*PaperDimension A5/A5: "420 595"
*PaperDimension ISOB4/B4: "709 1001"
*PaperDimension B4/JIS B4: "729 1032"
*PaperDimension B5/JIS B5: "516 729"
*PaperDimension C4/Envelope C4: "649 918"
*PaperDimension C5/Envelope C5: "459 649"
*PaperDimension C6/Envelope C6: "323 459"
*PaperDimension EnvDL/Envelope DL: "312 624"
*PaperDimension LetterSmall/US Letter Small: "612 792"
*PaperDimension A4Small/A4 Small: "595 842"
*OpenUI *ColorModel/Color Mode: PickOne
*OrderDependency: 10 AnySetup *ColorModel
*DefaultColorModel: RGB
*ColorModel RGB/Color: "<</cupsColorSpace 1/cupsColorOrder 0/cupsCompression 0>>setpagedevice"
*CloseUI: *ColorModel
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 600dpi
*Resolution 72dpi/72 DPI: "<</HWResolution[72 72]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 96dpi/96 DPI: "<</HWResolution[96 96]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 144dpi/144 DPI: "<</HWResolution[144 144]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 150dpi/150 DPI: "<</HWResolution[150 150]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 300dpi/300 DPI: "<</HWResolution[300 300]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 600dpi/600 DPI: "<</HWResolution[600 600]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 720dpi/720 DPI: "<</HWResolution[720 720]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 1200dpi/1200 DPI: "<</HWResolution[1200 1200]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 2400dpi/2400 DPI: "<</HWResolution[2400 2400]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 3600dpi/3600 DPI: "<</HWResolution[3600 3600]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*Resolution 4000dpi/4000 DPI: "<</HWResolution[4000 4000]/cupsBitsPerColor 8/cupsRowCount 0/cupsRowFeed 0/cupsRowStep 0/cupsColorSpace 1>>setpagedevice"
*CloseUI: *Resolution
*DefaultFont: Courier
*Font AvantGarde-Book: Standard "(1.05)" Standard ROM
*Font AvantGarde-BookOblique: Standard "(1.05)" Standard ROM
*Font AvantGarde-Demi: Standard "(1.05)" Standard ROM
*Font AvantGarde-DemiOblique: Standard "(1.05)" Standard ROM
*Font Bookman-Demi: Standard "(1.05)" Standard ROM
*Font Bookman-DemiItalic: Standard "(1.05)" Standard ROM
*Font Bookman-Light: Standard "(1.05)" Standard ROM
*Font Bookman-LightItalic: Standard "(1.05)" Standard ROM
*Font Courier: Standard "(1.05)" Standard ROM
*Font Courier-Bold: Standard "(1.05)" Standard ROM
*Font Courier-BoldOblique: Standard "(1.05)" Standard ROM
*Font Courier-Oblique: Standard "(1.05)" Standard ROM
*Font Helvetica: Standard "(1.05)" Standard ROM
*Font Helvetica-Bold: Standard "(1.05)" Standard ROM
*Font Helvetica-BoldOblique: Standard "(1.05)" Standard ROM
*Font Helvetica-Narrow: Standard "(1.05)" Standard ROM
*Font Helvetica-Narrow-Bold: Standard "(1.05)" Standard ROM
*Font Helvetica-Narrow-BoldOblique: Standard "(1.05)" Standard ROM
*Font Helvetica-Narrow-Oblique: Standard "(1.05)" Standard ROM
*Font Helvetica-Oblique: Standard "(1.05)" Standard ROM
*Font NewCenturySchlbk-Bold: Standard "(1.05)" Standard ROM
*Font NewCenturySchlbk-BoldItalic: Standard "(1.05)" Standard ROM
*Font NewCenturySchlbk-Italic: Standard "(1.05)" Standard ROM
*Font NewCenturySchlbk-Roman: Standard "(1.05)" Standard ROM
*Font Palatino-Bold: Standard "(1.05)" Standard ROM
*Font Palatino-BoldItalic: Standard "(1.05)" Standard ROM
*Font Palatino-Italic: Standard "(1.05)" Standard ROM
*Font Palatino-Roman: Standard "(1.05)" Standard ROM
*Font Symbol: Special "(001.005)" Special ROM
*Font Times-Bold: Standard "(1.05)" Standard ROM
*Font Times-BoldItalic: Standard "(1.05)" Standard ROM
*Font Times-Italic: Standard "(1.05)" Standard ROM
*Font Times-Roman: Standard "(1.05)" Standard ROM
*Font ZapfChancery-MediumItalic: Standard "(1.05)" Standard ROM
*Font ZapfDingbats: Special "(001.005)" Special ROM
)PPD";

const char kTemplateName[] = "zelprinter.ppd-template";

const bool kRegistered = [] {
  plat::addBuiltInResource(kTemplateName, int32_t(sizeof kTemplate - 1), kTemplate);
  return true;
}();

char* copyText(const char* text) {
  const size_t n = strlen(text);
  char* copy = new char[n + 1];
  memcpy(copy, text, n + 1);
  return copy;
}

class PpdSubstitutor : public rdr::Substitutor {
 public:
  PpdSubstitutor(const char* paper, const char* filter) : paper_(paper), filter_(filter) {}
  char* substitute(const char* name) override {
    if (strcmp(name, "$PAPERSIZE") == 0) return copyText(paper_);
    if (strcmp(name, "$FILTER") == 0) return copyText(filter_);
    return nullptr;
  }

 private:
  const char* paper_;   // not owned; static
  const char* filter_;  // not owned; static
};

struct Paper {
  int code;
  const char* name;
};
const Paper kPapers[] = {
    {1, "Letter"}, {2, "LetterSmall"}, {3, "Tabloid"}, {4, "Ledger"}, {5, "Legal"},  {8, "A3"},
    {9, "A4"},     {10, "A4Small"},    {11, "A5"},     {12, "JISB4"}, {13, "JISB5"}, {27, "DL"},
    {28, "C5"},    {30, "C4"},         {31, "C6"},     {42, "ISOB4"},
};

}  // namespace

const char* paperSizeName(int code) {
  for (const Paper& p : kPapers)
    if (p.code == code) return p.name;
  return nullptr;
}

const char* ppdFilterLine(const char* format) {
  if (format && strcmp(format, "ZRLE") == 0)
    return "*cupsFilter: \"application/vnd.cups-raster 0 -\"";
  if (format && strcmp(format, "PDF") == 0) return "*cupsFilter: \"application/pdf 0 -\"";
  return "";
}

void writePpd(const char* format, int paperSizeCode, rdr::OutStream& out) {
  (void)kRegistered;
  const char* paper = paperSizeName(paperSizeCode);
  PpdSubstitutor substitutor(paper ? paper : "Letter", ppdFilterLine(format));
  const plat::BuiltInResource resource = plat::findBuiltInResource(kTemplateName);
  if (!resource.data) return;
  rdr::MemInStream source(resource.data, resource.length);
  rdr::SubstitutingInStream in(&source, &substitutor, 15, false);
  uint8_t buf[1024];
  for (;;) {
    int n = 0;
    try {
      while (n < int(sizeof buf))
        buf[n++] = in.readU8();
    } catch (rdr::EndOfStream&) {
      out.writeBytes(buf, n);
      break;
    }
    out.writeBytes(buf, n);
  }
  out.flush();
}

}  // namespace print
