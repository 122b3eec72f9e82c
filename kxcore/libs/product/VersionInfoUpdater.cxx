#include "product/VersionInfoUpdater.h"

#include <string.h>
#include <sys/utsname.h>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "os/SystemInfo.h"
#include "plat/DString.h"
#include "plat/LogDestFile.h"
#include "plat/svc/Html.h"
#include "plat/textUtils.h"
#include "product/init.h"
#include "xml/XmlEscaper.h"

namespace product {

namespace {

// The maker's page of open-source notices, by documentation name.
const char kNoticesPattern[] = "https://www.kovalt.com/notices/%s";

// The processor architecture the program was built for, as the version
// line names it.
#if defined(__x86_64__)
const char kArchitecture[] = "x86_64";
#elif defined(__i386__)
const char kArchitecture[] = "x86";
#elif defined(__aarch64__)
const char kArchitecture[] = "ARMv8-A";
#elif defined(__arm__)
const char kArchitecture[] = "ARM";
#elif defined(__riscv)
const char kArchitecture[] = "RISC-V";
#elif defined(__powerpc64__)
const char kArchitecture[] = "ppc64";
#else
const char kArchitecture[] = "unknown";
#endif

const int kTranslationsLoaded = (loadBuiltInTranslations(), 0);

plat::String take(plat::DString& text) {
  return plat::String::adopt(text.release());
}

plat::String kernelVersion() {
  struct utsname u;
  if (uname(&u) != 0) return plat::String("");
  return plat::String(u.release);
}

}  // namespace

VersionInfoUpdater::VersionInfoUpdater(const char* docName) : docName_(docName) {}

void VersionInfoUpdater::parameterChanged(plat::ConfigParameter*, int) {
  update();
}

plat::String VersionInfoUpdater::noticesAddress() const {
  plat::String name;
  if (!docName_.isNull()) {
    name = docName_;
  } else {
    const char* version = buildVersion.str();
    const char* dot = strchr(version, '.');
    name.assign(version, dot ? static_cast<int>(dot - version) : -1);
  }
  plat::DString address(plat::kFmt, kNoticesPattern, name.str());
  return take(address);
}

void VersionInfoUpdater::update() {
  plat::DString line(plat::kFmt, "%s %s %s (%s)", os::AppInfo::displayName(true), versionText.str(),
                     kArchitecture, __DATE__ " " __TIME__);
  // __DATE__ pads a one-digit day with a blank.
  line.replaceAll("  ", " ");
  versionLine = take(line);

  const plat::String notices = noticesAddress();

  plat::DString html;
  for (const char* key : {"product_copyright", "product_trademarks", "product_patents"}) {
    plat::htmlOpenParagraph(html, 0);
    plat::htmlAppendText(html, LOC_TEXT(key));
    html.append("</div>");
  }
  XmlEscaper escaper;
  loc::FormatArg address(escaper.escapeUtf8(notices.str()));
  plat::String links;
  loc::format(links, LOC_RAW("product_info_marked_up_fmt"), &address);
  html.append(links.str());
  infoHtml = take(html);

  plat::DString os("OS: ");
  plat::String distribution = os::getDistribution();
  if (!distribution.empty()) os.appendf("%s, ", distribution.str());
  os.appendf("%s, %s", os::getOsName().str(), kernelVersion().str());
  osText = take(os);

  plat::DString info(plat::kFmt, "%s\n%s\n%s\n%s\n%s\n%s\n%s\n%s", versionLine.str(),
                     LOC_TEXT("product_copyright"), LOC_TEXT("product_trademarks"),
                     LOC_TEXT("product_patents"), LOC_TEXT("product_further_info"),
                     LOC_TEXT("product_ack_intro"), notices.str(), osText.str());
  info.replaceAll("\u00AE", "(R)");
  info.replaceAll("\u00A9", "(C)");
  info.replaceAll("\u2122", "(TM)");
  plat::wrapText(info, 79, 0);
  infoText = take(info);
  plat::setLogBanner(infoText.str());
}

}  // namespace product
