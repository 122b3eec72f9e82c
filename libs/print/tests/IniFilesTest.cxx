// The ini parser and the printer-information and print-job files, from
// text and from files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "plat/Exception.h"
#include "print/IniParser.h"
#include "print/PrintIniFile.h"
#include "print/PrinterIniFile.h"
#include "rdr/MemInStream.h"

namespace {

// What the parser reported, one text per call.
class Recorder : public print::IniParser::Callback {
 public:
  // Each callback is kept as one string in its own form, "[Device]" for a section and
  // "DeviceName=q|" for a pair, so comparing one vector checks the kind, the text and the order of
  // the calls together.
  void newSection(const char* name) override { calls.push_back(std::string("[") + name + "]"); }
  void parameter(const char* name, const char* value) override {
    // The bar marks where the value ends, so a blank or carriage return left at the end of a value
    // would show in a failed comparison.
    calls.push_back(std::string(name) + "=" + value + "|");
  }
  std::vector<std::string> calls;
};

// The calls are expected for failing cases too: they list what was reported before the parser
// threw.
struct ParseCase {
  const char* what;
  std::string text;
  std::vector<std::string> calls;
  const char* error;  // null: parses
};

TEST(IniParser, LinesSectionsAndPairs) {
  // The case built from this adds "=", which makes it a well-formed pair of 4098 bytes, so its
  // length is the only ground for refusing it. The accepted neighbour is "k=" with 4094 bytes of
  // value, 4096 in all.
  const std::string longLine(4097, 'a');
  const ParseCase cases[] = {
      {"empty", "", {}, nullptr},
      {"a section and a pair", "[Device]\nDeviceName=q\n", {"[Device]", "DeviceName=q|"}, nullptr},
      {"text after the bracket", "[PDF] trailing\n", {"[PDF]"}, nullptr},
      {"empty section name", "[]\n", {"[]"}, nullptr},
      {"no closing bracket", "[PDF\nFile0=x\n", {}, "bad Section"},
      {"blanks kept around =", "DeviceName = q\n", {"DeviceName = q|"}, nullptr},
      {"empty value", "Name=\n", {"Name=|"}, nullptr},
      {"first = splits", "a=b=c\n", {"a=b=c|"}, nullptr},
      {"empty name", "=v\n", {"=v|"}, nullptr},
      {"comments and empty lines", ";c\n\n;x=y\nk=v\n", {"k=v|"}, nullptr},
      {"carriage returns dropped", "[S]\r\nk=v\r\n", {"[S]", "k=v|"}, nullptr},
      {"last line without line feed", "k=v", {"k=v|"}, nullptr},
      {"no =", "[S]\nnovalue\n", {"[S]"}, "bad Name/Value pair"},
      {"a blank line is no pair", " \n", {}, "bad Name/Value pair"},
      {"line of 4096 bytes",
       "k=" + std::string(4094, 'v') + "\n",
       {"k=" + std::string(4094, 'v') + "|"},
       nullptr},
      {"line too long", longLine + "=\n", {}, "String exceeds maximum length"},
      {"bad UTF-8 repaired", "k=\xff\n", {"k=\xef\xbf\xbd|"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder r;
    rdr::MemInStream in(c.text.data(), int(c.text.size()));
    if (c.error) {
      // A try block rather than EXPECT_THROW, because the message has to be compared as well as
      // the type.
      try {
        print::IniParser::parse(r, in);
        ADD_FAILURE() << "parsed";
      } catch (plat::Exception& e) {
        EXPECT_STREQ(e.message(), c.error);
      }
    } else {
      EXPECT_NO_THROW(print::IniParser::parse(r, in));
    }
    // Compared after a failure as well. "[S]\nnovalue\n" must leave "[S]" behind, so callbacks run
    // line by line and a caller may have seen part of a text that is then refused.
    EXPECT_EQ(r.calls, c.calls);
  }
}

TEST(PrinterIniFile, ValuesOfEverySectionInOneMap) {
  // Version is set three times: 0.9 before any section, 1.2 under [Printer] and 1.3 under
  // [ZELPrinterInfo]. The map keeps no section names, so these share one key and the last one read
  // stays.
  const auto f = print::PrinterIniFile::fromText(
      "Version=0.9\n[Printer]\nVersion=1.2\nPrintFormats=PS,PDF\nMakeDefault=yes\n"
      "PaperSize=9abc\nNeg= -12\n[ZELPrinterInfo]\nRealPrinterName=Office\nVersion=1.3\n");
  EXPECT_EQ(f.getString("Version").value_or("none"), "1.3");  // the later value
  EXPECT_EQ(f.getString("PrintFormats").value_or("none"), "PS,PDF");
  EXPECT_EQ(f.getString("RealPrinterName").value_or("none"), "Office");
  EXPECT_FALSE(f.getString("Missing"));
  struct IntCase {
    const char* name;
    int def;
    int value;
  };
  // The default is meant for a missing key only. MakeDefault is present as "yes" and gives 0, not
  // its default 7, while Missing gives back its 5. Neg has a blank after "=", which the parser
  // keeps in the value, and the number is still read as -12.
  const IntCase ints[] = {
      {"MakeDefault", 7, 0},  // letters read as 0
      {"PaperSize", 0, 9},    // the leading digits
      {"Neg", 0, -12},
      {"Missing", 5, 5},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.getInt(c.name, c.def), c.value);
  }
  const print::PrinterIniFile empty;
  EXPECT_TRUE(empty.values().empty());
  const print::PrinterIniFile copy = f;
  EXPECT_EQ(copy.values(), f.values());
}

TEST(PrintIniFile, DeviceDocumentAndFiles) {
  // File0 appears before any section, under [Device] and under [Document] as well as in the two
  // format sections, to show that files() takes only those of the chosen format. In [PDF] the
  // names FileX, File and File2x must be passed over: a file's key is "File" followed by digits
  // and nothing else.
  const auto j = print::PrintIniFile::fromText(
      "File0=/before/any/section\n"
      "[Device]\nDeviceName=Office_1\nFile0=/ignored\n"
      "[Document]\nName=Report.pdf\nOrientation=1\nHorizontalResolution=600\n"
      "VerticalResolution=300\nPaperWidth=595\nPaperLength=842\nPaperSize=9\nCopies=2\n"
      "Collate=1\nFile0=/ignored\n"
      "[ZELPrinterInfo]\nRealPrinterName=Office\n"
      "[PDF]\nFile1=/spool/b.pdf\nFile0=/spool/a.pdf\nFileX=/no\nFile=/no\nFile2x=/no\n"
      "[PS]\nFile0=/spool/a.ps\n");
  EXPECT_EQ(j.deviceName, "Office_1");
  EXPECT_EQ(j.documentName, "Report.pdf");
  EXPECT_EQ(j.realPrinterName, "Office");
  EXPECT_EQ(j.orientation, 1u);
  EXPECT_EQ(j.horizontalResolution, 600u);
  EXPECT_EQ(j.verticalResolution, 300u);
  EXPECT_EQ(j.paperWidth, 595u);
  EXPECT_EQ(j.paperLength, 842u);
  EXPECT_EQ(j.paperSize, 9u);
  EXPECT_EQ(j.copies, 2u);
  EXPECT_EQ(j.collate, 1u);
  EXPECT_TRUE(j.collateGiven);
  // [PS] has a file too, but PDF ranks before it, so files() returns the two [PDF] paths and not
  // /spool/a.ps.
  EXPECT_EQ(j.format().value_or("none"), "PDF");
  // File order, not number order.
  EXPECT_EQ(j.files(), (std::vector<std::string>{"/spool/b.pdf", "/spool/a.pdf"}));
  // The const job rules out operator[], which could insert a key; at() throws if the list was not
  // kept, and that fails the test.
  EXPECT_EQ(j.fileLists.at(""), std::vector<std::string>{"/before/any/section"});
}

struct FormatCase {
  const char* what;
  const char* text;
  const char* format;  // null: none
};

TEST(PrintIniFile, FormatIsTheFirstOfZrlePdfPsWithFiles) {
  // In three of the four cases with two formats the winner stands second, so the position in the
  // text cannot explain the result. A section counts only once it holds a file:
  // "[PDF]\nName=x\n[PS]\nFile0=a\n" gives PS although PDF ranks higher.
  const FormatCase cases[] = {
      {"PS and ZRLE", "[PS]\nFile0=a\n[ZRLE]\nFile0=b\n", "ZRLE"},
      {"PDF and ZRLE", "[PDF]\nFile0=a\n[ZRLE]\nFile0=b\n", "ZRLE"},
      {"ZRLE and PDF", "[ZRLE]\nFile0=a\n[PDF]\nFile0=b\n", "ZRLE"},
      {"PS and PDF", "[PS]\nFile0=a\n[PDF]\nFile0=b\n", "PDF"},
      {"PS alone", "[PS]\nFile0=a\n", "PS"},
      {"an unknown format only", "[TIFF]\nFile0=a\n", nullptr},
      {"a format section without files", "[PDF]\nName=x\n[PS]\nFile0=a\n", "PS"},
      {"files only before a section", "File0=a\n", nullptr},
      {"nothing", "[Device]\nDeviceName=q\n", nullptr},
      {"lower-case section", "[pdf]\nFile0=a\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto j = print::PrintIniFile::fromText(c.text);
    if (c.format) {
      // value_or turns a missing format into a plain mismatch with "none" instead of a read from
      // an empty optional.
      EXPECT_EQ(j.format().value_or("none"), c.format);
      EXPECT_FALSE(j.files().empty());
    } else {
      EXPECT_FALSE(j.format());
      // No format: no files, never a crash; the caller refuses the job.
      EXPECT_TRUE(j.files().empty());
    }
  }
}

TEST(IniFiles, FilesAreReadWithinABound) {
  zeltest::TempDir dir;
  // The unnamed stream is closed at the end of its statement, so the text is on disk before a
  // constructor below opens the file.
  std::ofstream(dir / "job.ini") << "[Device]\nDeviceName=q\n[PS]\nFile0=/x\n";
  std::ofstream(dir / "printer.ini") << "Version=1.0\nPaperSize=9\n";
  // One byte over the bound and made of comment characters only. The expected message names the
  // size, so the size has to be judged before the text is parsed.
  std::ofstream(dir / "big.ini") << std::string(print::kMaxIniFileBytes + 1, ';');
  // Exactly the bound, which is still accepted.
  std::string comments(print::kMaxIniFileBytes, ';');
  // Every 64th byte becomes a line feed, giving lines of 63 semicolons. Without the breaks the
  // bytes would be one single line, which could fail on the parser's 4096 byte line limit instead
  // of testing the file size.
  for (size_t i = 63; i < comments.size(); i += 64)
    comments[i] = '\n';
  std::ofstream(dir / "limit.ini") << comments;
  std::ofstream(dir / "bad.ini") << "[Device\n";
  ASSERT_EQ(mkfifo((dir / "fifo.ini").c_str(), 0600), 0);

  EXPECT_EQ(print::PrintIniFile(dir / "job.ini").deviceName, "q");
  EXPECT_EQ(print::PrinterIniFile(dir / "printer.ini").getInt("PaperSize", 0), 9);
  EXPECT_NO_THROW(print::PrinterIniFile(dir / "limit.ini"));
  struct Failing {
    const char* file;
    std::string message;
  };
  // Each message is only the beginning of what is expected. The entry with no file name stands for
  // the folder itself, which must be refused as not being a regular file.
  const Failing failing[] = {
      {"missing.ini", "Error opening \"" + (dir / "missing.ini") + "\""},
      {"big.ini", dir / "big.ini" + " is too large"},
      {"bad.ini", "bad Section"},
      {"", dir.path() + " is not a regular file"},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.file);
    const std::string path = *f.file ? dir / f.file : dir.path();
    // Both classes must refuse the same path with the same message, so each entry runs once as a
    // job file and once as a printer file.
    for (int kind = 0; kind < 2; ++kind) {
      try {
        // The objects need names: the statement print::PrintIniFile(path); would declare a new
        // variable called path instead of passing the path to the constructor.
        if (kind == 0)
          print::PrintIniFile job(path);
        else
          print::PrinterIniFile printer(path);
        ADD_FAILURE() << "read";
      } catch (plat::Exception& e) {
        // rfind with position 0 matches only at the start, so it returns 0 just when the message
        // begins with the expected text; more may follow it.
        EXPECT_EQ(std::string(e.message()).rfind(f.message, 0), 0u) << e.message();
      }
    }
  }
}

struct SectionCase {
  const char* what;
  const char* text;
  const char* section;
};

TEST(IniFiles, PrinterInfoSectionUpToTheFirstEmptyLine) {
  // The result begins at the [ZELPrinterInfo] line and runs to an empty line or the end of the
  // text, across later section headers. Carriage returns are dropped and a missing last line feed
  // is added. An empty line ahead of the section ends the search, so
  // "Version=1.0\n\n[ZELPrinterInfo]\na=1\n" yields nothing.
  const SectionCase cases[] = {
      {"at the end", "Version=1.0\n[ZELPrinterInfo]\nRealPrinterName=Office\n",
       "[ZELPrinterInfo]\nRealPrinterName=Office\n"},
      {"ended by an empty line", "[ZELPrinterInfo]\na=1\n\nb=2\n", "[ZELPrinterInfo]\na=1\n"},
      {"carriage returns", "[ZELPrinterInfo]\r\na=1\r\n", "[ZELPrinterInfo]\na=1\n"},
      {"an empty line before it", "Version=1.0\n\n[ZELPrinterInfo]\na=1\n", ""},
      {"none", "Version=1.0\n", ""},
      {"no final line feed", "[ZELPrinterInfo]\na=1", "[ZELPrinterInfo]\na=1\n"},
      {"later sections taken too", "[ZELPrinterInfo]\na=1\n[Other]\nb=2\n",
       "[ZELPrinterInfo]\na=1\n[Other]\nb=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(print::printerInfoSection(c.text), c.section);
  }
}

}  // namespace
