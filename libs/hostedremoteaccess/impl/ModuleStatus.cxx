#include "hostedremoteaccess/impl/ModuleStatus.h"

#include "loc/Format.h"
#include "loc/Localize.h"
#include "score/SModuleMgr.h"
#include "score/StatusDb.h"
#include "score/UiComms.h"

namespace hostedremoteaccess::impl {
namespace {

const char* uiLocale(score::SModuleMgr* core) {
  score::UiComms* ui = core->getUiComms();
  const char* locale = ui ? ui->getUiLocale() : nullptr;
  return locale && *locale ? locale : nullptr;
}

}  // namespace

std::string localText(const char* key) {
  return loc::translate(key, __FILE__, __LINE__, false);
}

std::string localFormat(const char* key, const char* arg) {
  plat::String out;
  loc::FormatArg a(arg ? arg : "");
  loc::format(out, loc::translate(key, __FILE__, __LINE__, true), &a);
  return out.str();
}

void ensureStatusParents(score::StatusDb* db, const char* path) {
  std::string p = path;
  for (size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    std::string parent = p.substr(0, slash);
    if (!db->findNode(parent.c_str())) db->openNode(parent.c_str(), 0, nullptr, false);
  }
}

CoreLocale::CoreLocale(score::SModuleMgr* core) : setter_(uiLocale(core)) {}

}  // namespace hostedremoteaccess::impl
