// Fuzz harness of the printing files: each input is ini text, read by the
// ini parser, as a printer-information file and as a print-job file, from
// memory and from a file, and cut into its printer-information section.
// Nothing may abort or read out of bounds; a job with a format has that
// format's files, a job without one has none; both readers agree between
// memory and file.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/Exception.h"
#include "print/IniParser.h"
#include "print/PrintIniFile.h"
#include "print/PrinterIniFile.h"
#include "rdr/MemInStream.h"

namespace {

void require(bool ok) {
  if (!ok) abort();
}

// A line is at most 4096 bytes before repair; each bad byte may become the
// three of U+FFFD.
constexpr size_t kMaxRepaired = 3 * 4096;

class Counter : public print::IniParser::Callback {
 public:
  void newSection(const char* name) override { require(strlen(name) < kMaxRepaired); }
  void parameter(const char* name, const char* value) override {
    require(strlen(name) + strlen(value) < kMaxRepaired);
    ++pairs;
  }
  size_t pairs = 0;
};

// One file per process, rewritten for each input; never destroyed, so that
// the removal at exit can still read its name.
const std::string& scratch() {
  static const std::string* path = [] {
    char name[] = "/tmp/zel-fuzz-print-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    atexit([] { unlink(scratch().c_str()); });
    return new std::string(name);
  }();
  return *path;
}

bool writeScratch(const std::string& text) {
  FILE* f = fopen(scratch().c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

void checkJob(const print::PrintIniFile& job) {
  const auto format = job.format();
  if (format) {
    require(*format == "ZRLE" || *format == "PDF" || *format == "PS");
    require(!job.files().empty());
    require(job.files() == job.fileLists.at(*format));
  } else {
    require(job.files().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Counter counter;
  bool parses = true;
  try {
    rdr::MemInStream in(data, int(size));
    print::IniParser::parse(counter, in);
  } catch (plat::Exception&) {
    parses = false;
  }

  std::optional<print::PrinterIniFile> printer;
  std::optional<print::PrintIniFile> job;
  try {
    printer = print::PrinterIniFile::fromText(text);
    require(parses);
    require(printer->values().size() <= counter.pairs);
    (void)printer->getInt("PaperSize", 0);
    (void)printer->getInt("MakeDefault", 0);
    (void)printer->getString("Version");
  } catch (plat::Exception&) {
    require(!parses);
  }
  try {
    job = print::PrintIniFile::fromText(text);
    require(parses);
    checkJob(*job);
  } catch (plat::Exception&) {
    require(!parses);
  }

  const std::string section = print::printerInfoSection(text);
  require(section.empty() || section.compare(0, 16, "[ZELPrinterInfo]") == 0);
  require(section.size() <= text.size() + 1);

  if (size <= print::kMaxIniFileBytes && writeScratch(text)) {
    try {
      print::PrinterIniFile fromFile(scratch());
      require(printer && fromFile.values() == printer->values());
    } catch (plat::Exception&) {
      require(!printer);
    }
    try {
      print::PrintIniFile fromFile(scratch());
      require(job && fromFile.deviceName == job->deviceName &&
              fromFile.fileLists == job->fileLists);
      checkJob(fromFile);
    } catch (plat::Exception&) {
      require(!job);
    }
  }
  return 0;
}
