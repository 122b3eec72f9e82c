// The PPD of the virtual queues: its placeholders, and that the print
// service's tools and a real cupsd accept it for every format.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Skip.h"
#include "TempDir.h"
#include "TestCupsd.h"
#include "print/AddRemPrinter.h"
#include "print/CupsApi.h"
#include "print/Ppd.h"
#include "rdr/MemOutStream.h"

namespace {

std::string ppd(const char* format, int paper) {
  rdr::MemOutStream out;
  print::writePpd(format, paper, out);
  // A std::string must not be built from a null pointer, so a stream without a buffer gives an
  // empty text.
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping hits count separately: "aa" is
  // found twice in "aaa".
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
    ++n;
  return n;
}

TEST(Ppd, PaperSizeCodes) {
  struct Case {
    int code;
    const char* name;
  };
  // The last row holds codes without a name. 6 lies between the known codes 5 and 8, so a gap
  // inside the range must give null just like -1 or 43 outside it.
  const Case cases[] = {{1, "Letter"}, {2, "LetterSmall"}, {3, "Tabloid"}, {4, "Ledger"},
                        {5, "Legal"},  {8, "A3"},          {9, "A4"},      {10, "A4Small"},
                        {11, "A5"},    {12, "JISB4"},      {13, "JISB5"},  {27, "DL"},
                        {28, "C5"},    {30, "C4"},         {31, "C6"},     {42, "ISOB4"},
                        {0, nullptr},  {6, nullptr},       {-1, nullptr},  {43, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const char* name = print::paperSizeName(c.code);
    if (!c.name) {
      EXPECT_EQ(name, nullptr);
      continue;
    }
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(Ppd, PlaceholdersByFormatAndPaper) {
  struct Case {
    const char* format;
    int paper;
    const char* filter;  // the line where "$FILTER" stood
    const char* defaultPaper;
  };
  // The two inputs act separately. The format decides the filter line, and anything but the exact
  // "PDF" or "ZRLE" leaves it empty. The paper code decides the default size, and a code without a
  // name, such as 0 or 99, falls back to Letter.
  const Case cases[] = {
      {"PDF", 9, "*cupsFilter: \"application/pdf 0 -\"", "A4"},
      {"ZRLE", 1, "*cupsFilter: \"application/vnd.cups-raster 0 -\"", "Letter"},
      {"PS", 9, "", "A4"},
      {nullptr, 9, "", "A4"},
      {"pdf", 9, "", "A4"},  // compared exactly
      {"PDF", 0, "*cupsFilter: \"application/pdf 0 -\"", "Letter"},
      {"PDF", 99, "*cupsFilter: \"application/pdf 0 -\"", "Letter"},
      {"PS", 27, "", "DL"},  // substituted as it stands
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format ? c.format : "(none)") + " " + std::to_string(c.paper));
    const std::string text = ppd(c.format, c.paper);
    EXPECT_EQ(text.rfind("*PPD-Adobe: \"4.3\"\n", 0), 0u);
    // A dollar sign left in the text would be a placeholder that was not replaced.
    EXPECT_EQ(text.find('$'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The filter is matched together with the lines around it. For PS the search text has two line
    // feeds in a row, so the placeholder's line must remain as an empty one.
    EXPECT_NE(text.find("*cupsManualCopies: False\n" + std::string(c.filter) +
                        "\n*cupsLanguages: \"en\"\n"),
              std::string::npos);
    // The test on the first character tells an empty filter from a real one: one filter line is
    // wanted, or none at all.
    EXPECT_EQ(count(text, "*cupsFilter"), *c.filter ? 1u : 0u);
    const std::string paper = c.defaultPaper;
    for (const char* key : {"*DefaultPageSize: ", "*DefaultPageRegion: ", "*DefaultImageableArea: ",
                            "*DefaultPaperDimension: "})
      EXPECT_NE(text.find(key + paper + "\n"), std::string::npos) << key;
    // The blank after the keyword counts the lines that define a size and passes over forms such
    // as "*PageSize:". The same count of 16 in all four lists shows that they have the same number
    // of entries.
    EXPECT_EQ(count(text, "*PageSize "), 16u);
    EXPECT_EQ(count(text, "*PageRegion "), 16u);
    EXPECT_EQ(count(text, "*ImageableArea "), 16u);
    EXPECT_EQ(count(text, "*PaperDimension "), 16u);
    EXPECT_EQ(count(text, "*Resolution "), 11u);
    EXPECT_EQ(count(text, "*Font "), 35u);
  }
}

const char* const kFormats[] = {"PDF", "ZRLE", "PS"};
// 0 has no name and brings in the Letter fallback. Codes 12, 13 and 27 have names in paperSizeName
// but are not run here.
const int kPapers[] = {1, 2, 3, 4, 5, 8, 9, 10, 11, 28, 30, 31, 42, 0};

TEST(Ppd, AcceptedByCupstestppd) {
  if (access("/usr/bin/cupstestppd", X_OK) != 0)
    ZEL_SKIP_MISSING() << "cupstestppd missing (Debian package cups-client)";
  zeltest::TempDir dir;
  for (const char* format : kFormats) {
    for (int paper : kPapers) {
      SCOPED_TRACE(std::string(format) + " " + std::to_string(paper));
      const std::string file = dir / "q.ppd";
      std::ofstream(file) << ppd(format, paper);
      // popen reads standard output only, so standard error is joined to it for the failure text.
      // The quotes keep the path one shell word.
      const std::string command = "/usr/bin/cupstestppd -q '" + file + "' 2>&1";
      FILE* p = popen(command.c_str(), "r");
      ASSERT_NE(p, nullptr);
      char buf[4096];
      std::string out;
      size_t n;
      // The output is read to its end before pclose, so the tool cannot be cut off while it is
      // still writing.
      while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
      // pclose returns the wait status, which is 0 only if the command exited normally with code
      // 0.
      EXPECT_EQ(pclose(p), 0) << out;
    }
  }
}

TEST(Ppd, QueueOfEveryFormatTakesItsPpd) {
  std::string why;
  auto cupsd = printtest::TestCupsd::start(why);
  if (!cupsd) ZEL_SKIP_MISSING() << why;
  cupsd->useFromThisProcess();
  // The backend does nothing and reports success; the test adds queues but prints no job.
  cupsd->installBackend("zel", "#!/bin/sh\nexit 0\n", 0700);
  zeltest::TempDir dir;
  print::AddRemPrinterDirect direct;
  for (const char* format : kFormats) {
    SCOPED_TRACE(format);
    const std::string queue = std::string("zp_") + format;
    const std::string file = dir / (queue + ".ppd");
    std::ofstream(file) << ppd(format, 9);
    // An assertion, since everything after it reads the queue that this call creates.
    ASSERT_TRUE(direct.printerAdd(queue, "", file, "0@" + queue, "root", format));
    EXPECT_EQ(direct.lastStatus, 0u) << cups::cupsLastErrorString() << cupsd->errorLog();
    // The queue's own PPD, as the service serves it: A4 by default.
    std::ifstream in(cupsd->ppdDir() + "/" + queue + ".ppd");
    // The parentheses around the first iterator are needed: without them the line would declare a
    // function called kept.
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(kept.find("*DefaultPageSize: A4\n"), std::string::npos);
    cups::Ppd served(queue);
    // 595 by 842 points is A4, so the served PPD has to carry the right measures and not just the
    // name.
    EXPECT_FLOAT_EQ(served.pageWidth("A4"), 595);
    EXPECT_FLOAT_EQ(served.pageLength("A4"), 842);
  }
}

}  // namespace
