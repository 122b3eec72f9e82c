// Seeds of the printing files' harness: printer-information files as
// viewers send them, job files as the back-end writes them, and the
// malformed lines the parser refuses.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds();

std::vector<std::string> fuzzSeeds() {
  return {
      "[Printer]\nVersion=1.0\nPrintFormats=PDF,PS,ZRLE\nMakeDefault=1\nPaperSize=9\n\n"
      "[ZELPrinterInfo]\nRealPrinterName=Office\nDriver=x\n",
      "Version=1.2\r\nPrintFormats=PS\r\nPaperSize=1\r\n",
      "[Device]\nDeviceName=Office_1\n[Document]\nName=Report.pdf\nOrientation=1\n"
      "HorizontalResolution=600\nVerticalResolution=600\nPaperWidth=595\nPaperLength=842\n"
      "PaperSize=9\nCopies=2\nCollate=1\n[PDF]\nFile0=/var/spool/zel/job1.pdf\n"
      "[ZELPrinterInfo]\nRealPrinterName=Office\n",
      "[PS]\nFile1=/b.ps\nFile0=/a.ps\n[ZRLE]\nFile0=/c.raster\n",
      "File0=/before\n[TIFF]\nFile0=/x\n",
      "; comment\n\n[Document\n",
      "[Device]\nnovalue\n",
      std::string(5000, 'a') + "=b\n",
      "k=\xff\xfe\n[\xc3\x28]\n",
  };
}
