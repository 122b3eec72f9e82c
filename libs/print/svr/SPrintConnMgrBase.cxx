#include "print/svr/SPrintConnMgrBase.h"

#include "ft/FileProxy.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/svc/TempFile.h"
#include "print/PrintIniFile.h"
#include "print/svr/PrintDebug.h"
#include "print/svr/PrintParams.h"
#include "rdr/FileOutStream.h"

namespace print {

namespace {

plat::LogSrc vlog("SPrintConnMgrBase");

constexpr uint32_t kPrinterShare = 0x80;
constexpr uint32_t kPrintJobShare = 0x40;

}  // namespace

SPrintConnMgrBase::SPrintConnMgrBase(ft::Extension* ext, plat::BoolParameter* allowChangeDefault,
                                     UserSettingsCallback* settings)
    : PrintConnMgr(ext), allowChangeDefault_(allowChangeDefault), settings_(settings) {}

SPrintConnMgrBase::~SPrintConnMgrBase() = default;

bool SPrintConnMgrBase::progress(rfb::Connection*, uint64_t, uint64_t) {
  return true;
}

void SPrintConnMgrBase::shareDownloaded(rfb::Connection* conn, uint32_t number,
                                        const PendingShare& share) {
  vlog.debug("share(%p) downloaded seq(%u)", static_cast<const void*>(&share), number);
  if (!(share.flags & kPrinterShare)) return;
  if (enablePrintDebugParam().getTypedValue())
    for (const PendingFile& f : share.files)
      saveDebugCopy(vlog, f.file->getPath(), "addedprinter", true);
  for (const PendingFile& f : share.files) {
    plat::SharedPtr<RemotePrinter> printer(
        new RemotePrinter(f.name, f.file->getPath(), conn, number, formats_));
    const std::optional<std::string> version = printer->info.getString("Version");
    if (!version || version->rfind("1.", 0) != 0) {
      vlog.debug("Incompatible Version of PrinterIni File - ignoring printer");
      continue;
    }
    bool duplicate = false;
    // Share numbers are the viewer's own: another viewer may use the same.
    for (const auto& p : printers_)
      if (p->connection == conn &&
          (p->name == printer->name || p->shareNumber == printer->shareNumber))
        duplicate = true;
    if (duplicate) {
      vlog.debug("ignoring duplicate printer %s", printer->name.c_str());
      continue;
    }
    vlog.debug("adding printer %s", printer->name.c_str());
    printers_.push_back(printer);
    printerAdded(*printer);
  }
}

void SPrintConnMgrBase::shareWithdrawn(rfb::Connection* conn, uint32_t number) {
  vlog.debug("share withdrawn seq(%u)", number);
  // Another viewer may use the same share number for its own printer.
  for (auto it = printers_.begin(); it != printers_.end(); ++it) {
    if ((*it)->connection != conn || (*it)->shareNumber != number) continue;
    plat::SharedPtr<RemotePrinter> printer = *it;
    printerRemoved(*printer);
    for (auto jt = printers_.begin(); jt != printers_.end(); ++jt)
      if (jt->get() == printer.get()) {
        printers_.erase(jt);
        break;
      }
    return;
  }
}

void SPrintConnMgrBase::updateDefaultPrinter(const std::optional<std::string>& excluded) {
  if (!settings_) return;
  std::optional<std::string> chosen;
  if (allowChangeDefault_ && allowChangeDefault_->getTypedValue()) {
    for (const auto& p : printers_) {
      if (p->info.getInt("MakeDefault", 0) == 0 || !p->queueName) continue;
      if (excluded && *p->queueName == *excluded) continue;
      chosen = p->queueName;
      break;
    }
  }
  settings_->setDefaultPrinter(chosen);
}

bool SPrintConnMgrBase::jobFileAccepted(const RemotePrinter&, const std::string&) {
  return true;
}

bool SPrintConnMgrBase::sharePrintJob(const std::string& iniPath) {
  const bool debug = enablePrintDebugParam().getTypedValue();
  if (debug) saveDebugCopy(vlog, iniPath.c_str(), "job", true);
  PrintIniFile job(iniPath);
  vlog.debug("sharePrintJob for printer=%s, iniFile=%s", job.deviceName.c_str(), iniPath.c_str());
  RemotePrinter* printer = nullptr;
  for (const auto& p : printers_)
    if (p->queueName && *p->queueName == job.deviceName) {
      printer = p.get();
      break;
    }
  if (!printer || printer->name.empty() || !printer->connection) return false;
  if (!job.format()) {
    vlog.error("Print job %s names no data files - refused", iniPath.c_str());
    return false;
  }
  const std::vector<std::string> files = job.files();
  if (!jobFileAccepted(*printer, iniPath)) return false;
  for (const std::string& f : files)
    if (!jobFileAccepted(*printer, f)) return false;
  if (printer->infoSection) {
    rdr::FileOutStream out(iniPath.c_str(), plat::File::kAppend);
    out.writeBytes(printer->infoSection->data(), int(printer->infoSection->size()));
    out.flush();
  }
  std::vector<std::unique_ptr<ft::FileProxy>> proxies;
  proxies.push_back(createFileProxy(iniPath));
  for (size_t i = 0; i < files.size(); i++) {
    vlog.debug("Getting file %d", int(i));
    if (debug) saveDebugCopy(vlog, files[i].c_str(), "job", true);
    proxies.push_back(createFileProxy(files[i]));
  }
  ft::UploadManager& upload = *uploadManager();
  upload.newShare(0, kPrintJobShare);
  for (auto& p : proxies)
    upload.addFile(std::move(p));
  upload.finishShare();
  upload.offerShare(printer->connection);
  extension()->scheduleWriteMsg(printer->connection);
  return true;
}

}  // namespace print
