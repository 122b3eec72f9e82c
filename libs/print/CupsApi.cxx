/*
 * Reaches libcups through functions looked up at run time, so the program can start where the
 * library is missing. Most wrappers fetch a process-wide binding and go through require(); a few
 * use get() and do the work by other means when the entry is absent. Above them sit classes that
 * own what libcups hands out and free it, and functions that each send one IPP request about a
 * queue. Their true means that a response came, whatever its status, so callers look at
 * cupsLastError() for the outcome.
 */
#include "print/CupsApi.h"

#include <stdarg.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "plat/DynFn.h"
#include "plat/LogSrc.h"

namespace cups {

namespace {

plat::LogSrc vlog("CupsApi");

// Read when a binding is made, so changing it later does not affect the entries already bound.
const char* spec = "cups[2]";

// One process-wide binding per entry, made on first use; the binding's
// destructor closes the library at exit.
#define CUPS_ENTRY(name, type)                                           \
  const plat::DynFnBinding<type>& bound_##name() {                       \
    static const plat::DynFnBinding<type> binding(librarySpec(), #name); \
    return binding;                                                      \
  }

// The name is also the symbol looked up in the library, and the type is trusted as given: a
// signature that differs from the library's is not noticed by the compiler.
CUPS_ENTRY(cupsAddOption, int(const char*, const char*, int, cups_option_t**))
CUPS_ENTRY(cupsDoFileRequest, ipp_t*(http_t*, ipp_t*, const char*, const char*))
CUPS_ENTRY(cupsFreeDests, void(int, cups_dest_t*))
CUPS_ENTRY(cupsFreeOptions, void(int, cups_option_t*))
CUPS_ENTRY(cupsGetDest, cups_dest_t*(const char*, const char*, int, cups_dest_t*))
CUPS_ENTRY(cupsGetDests, int(cups_dest_t**))
CUPS_ENTRY(cupsGetOption, const char*(const char*, int, cups_option_t*))
CUPS_ENTRY(cupsGetPPD, const char*(const char*))
CUPS_ENTRY(cupsLangGet, cups_lang_t*(const char*))
CUPS_ENTRY(cupsLangEncoding, const char*(cups_lang_t*))
CUPS_ENTRY(cupsLastError, ipp_status_t())
CUPS_ENTRY(cupsLastErrorString, const char*())
CUPS_ENTRY(cupsPrintFile, int(const char*, const char*, const char*, int, cups_option_t*))
CUPS_ENTRY(cupsSetDests, int(int, cups_dest_t*))
CUPS_ENTRY(cupsServer, const char*())
CUPS_ENTRY(cupsSetPasswordCB, void(cups_password_cb_t))
CUPS_ENTRY(httpConnect, http_t*(const char*, int))
CUPS_ENTRY(httpClose, void(http_t*))
CUPS_ENTRY(httpAssembleURI,
           int(int, char*, int, const char*, const char*, const char*, int, const char*))
CUPS_ENTRY(ippAddBoolean, ipp_attribute_t*(ipp_t*, int, const char*, char))
CUPS_ENTRY(ippAddInteger, ipp_attribute_t*(ipp_t*, int, int, const char*, int))
CUPS_ENTRY(ippAddString, ipp_attribute_t*(ipp_t*, int, int, const char*, const char*, const char*))
CUPS_ENTRY(ippDelete, void(ipp_t*))
CUPS_ENTRY(ippErrorString, const char*(ipp_status_t))
CUPS_ENTRY(ippNew, ipp_t*())
CUPS_ENTRY(ippNewRequest, ipp_t*(int))
CUPS_ENTRY(ippSetOperation, int(ipp_t*, int))
CUPS_ENTRY(ippSetRequestId, int(ipp_t*, int))
CUPS_ENTRY(ippPort, int())
CUPS_ENTRY(ippFindAttribute, ipp_attribute_t*(ipp_t*, const char*, int))
CUPS_ENTRY(ippGetString, const char*(ipp_attribute_t*, int, const char**))
CUPS_ENTRY(ppdClose, void(ppd_file_t*))
CUPS_ENTRY(ppdOpenFile, ppd_file_t*(const char*))
CUPS_ENTRY(ppdPageLength, float(ppd_file_t*, const char*))
CUPS_ENTRY(ppdPageWidth, float(ppd_file_t*, const char*))
#undef CUPS_ENTRY

}  // namespace

const char* librarySpec() {
  return spec;
}

void setLibrarySpecForTests(const char* s) {
  spec = s;
}

int cupsAddOption(const char* name, const char* value, int n, cups_option_t** options) {
  return bound_cupsAddOption().require()(name, value, n, options);
}
ipp_t* cupsDoFileRequest(http_t* http, ipp_t* request, const char* resource, const char* file) {
  return bound_cupsDoFileRequest().require()(http, request, resource, file);
}
void cupsFreeDests(int n, cups_dest_t* dests) {
  bound_cupsFreeDests().require()(n, dests);
}
void cupsFreeOptions(int n, cups_option_t* options) {
  bound_cupsFreeOptions().require()(n, options);
}
cups_dest_t* cupsGetDest(const char* name, const char* instance, int n, cups_dest_t* dests) {
  return bound_cupsGetDest().require()(name, instance, n, dests);
}
int cupsGetDests(cups_dest_t** dests) {
  return bound_cupsGetDests().require()(dests);
}
const char* cupsGetOption(const char* name, int n, cups_option_t* options) {
  return bound_cupsGetOption().require()(name, n, options);
}
const char* cupsGetPPD(const char* name) {
  return bound_cupsGetPPD().require()(name);
}
cups_lang_t* cupsLangGet(const char* language) {
  return bound_cupsLangGet().require()(language);
}
const char* cupsLangEncoding(cups_lang_t* lang) {
  return bound_cupsLangEncoding().require()(lang);
}
ipp_status_t cupsLastError() {
  return bound_cupsLastError().require()();
}
const char* cupsLastErrorString() {
  // get() gives null where the entry is missing; the text is then made from the status code alone.
  if (auto* f = bound_cupsLastErrorString().get()) return f();
  return ippErrorString(cupsLastError());
}
int cupsPrintFile(const char* name, const char* file, const char* title, int n,
                  cups_option_t* options) {
  return bound_cupsPrintFile().require()(name, file, title, n, options);
}
int cupsSetDests(int n, cups_dest_t* dests) {
  return bound_cupsSetDests().require()(n, dests);
}
const char* cupsServer() {
  return bound_cupsServer().require()();
}
void cupsSetPasswordCB(cups_password_cb_t cb) {
  bound_cupsSetPasswordCB().require()(cb);
}
http_t* httpConnect(const char* host, int port) {
  return bound_httpConnect().require()(host, port);
}
void httpClose(http_t* http) {
  bound_httpClose().require()(http);
}
int httpAssembleURI(int encoding, char* uri, int size, const char* scheme, const char* user,
                    const char* host, int port, const char* resource) {
  // The library's own function is preferred because it escapes what a URI cannot hold; the code
  // below joins the parts as they are and does not use encoding or user.
  if (auto* f = bound_httpAssembleURI().get())
    return f(encoding, uri, size, scheme, user, host, port, resource);
  // Without escaping: enough for the queue names made here.
  if (size <= 0) return 0;
  char portText[16] = "";
  if (port != 0) snprintf(portText, sizeof portText, ":%d", port);
  snprintf(uri, size_t(size), "%s://%s%s%s", scheme ? scheme : "", host ? host : "", portText,
           resource ? resource : "");
  return 0;
}
ipp_attribute_t* ippAddBoolean(ipp_t* ipp, int group, const char* name, char value) {
  return bound_ippAddBoolean().require()(ipp, group, name, value);
}
ipp_attribute_t* ippAddInteger(ipp_t* ipp, int group, int tag, const char* name, int value) {
  return bound_ippAddInteger().require()(ipp, group, tag, name, value);
}
ipp_attribute_t* ippAddString(ipp_t* ipp, int group, int tag, const char* name,
                              const char* language, const char* value) {
  return bound_ippAddString().require()(ipp, group, tag, name, language, value);
}
void ippDelete(ipp_t* ipp) {
  bound_ippDelete().require()(ipp);
}
const char* ippErrorString(ipp_status_t error) {
  return bound_ippErrorString().require()(error);
}
ipp_t* ippNew() {
  return bound_ippNew().require()();
}
ipp_t* ippNewRequest(int op) {
  // Without this entry the request is put together by hand from older calls: operation, request
  // id, then the two attributes that open each IPP request.
  if (auto* f = bound_ippNewRequest().get()) return f(op);
  ipp_t* request = ippNew();
  if (!request) return nullptr;
  bound_ippSetOperation().require()(request, op);
  // IPP requires a request id above zero.
  bound_ippSetRequestId().require()(request, 1);
  cups_lang_t* lang = cupsLangGet(nullptr);
  // IPP wants the charset and then the natural language as the first attributes of the operation
  // group, so both are added here, before a caller can add its own.
  ippAddString(request, kIppTagOperation, kIppTagCharset, "attributes-charset", nullptr,
               cupsLangEncoding(lang));
  // Falls back to "C" when there is no language record or its name is empty.
  ippAddString(request, kIppTagOperation, kIppTagLanguage, "attributes-natural-language", nullptr,
               lang && lang->language[0] ? lang->language : "C");
  return request;
}
int ippPort() {
  return bound_ippPort().require()();
}
ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, int tag) {
  return bound_ippFindAttribute().require()(ipp, name, tag);
}
const char* ippGetString(ipp_attribute_t* attr, int element, const char** language) {
  return bound_ippGetString().require()(attr, element, language);
}
void ppdClose(ppd_file_t* ppd) {
  bound_ppdClose().require()(ppd);
}
ppd_file_t* ppdOpenFile(const char* file) {
  return bound_ppdOpenFile().require()(file);
}
float ppdPageLength(ppd_file_t* ppd, const char* name) {
  return bound_ppdPageLength().require()(ppd, name);
}
float ppdPageWidth(ppd_file_t* ppd, const char* name) {
  return bound_ppdPageWidth().require()(ppd, name);
}

PrintFailed::PrintFailed(plat::FmtTag, const char* format, ...) noexcept {
  setType("PrintFailed");
  va_list args;
  va_start(args, format);
  setMessageVf(format, args);
  va_end(args);
}

// Creates each binding without asking it for its function. An entry added to the list above needs
// a line here as well, or its binding could be made later than the objects that use it at exit,
// and be destroyed before them.
void bindAll() {
#define CUPS_BIND(name) (void)bound_##name();
  CUPS_BIND(cupsAddOption)
  CUPS_BIND(cupsDoFileRequest) CUPS_BIND(cupsFreeDests) CUPS_BIND(cupsFreeOptions)
      CUPS_BIND(cupsGetDest) CUPS_BIND(cupsGetDests) CUPS_BIND(cupsGetOption) CUPS_BIND(cupsGetPPD)
          CUPS_BIND(cupsLangGet) CUPS_BIND(cupsLangEncoding) CUPS_BIND(cupsLastError)
              CUPS_BIND(cupsLastErrorString) CUPS_BIND(cupsPrintFile) CUPS_BIND(cupsSetDests)
                  CUPS_BIND(cupsServer) CUPS_BIND(cupsSetPasswordCB) CUPS_BIND(httpConnect)
                      CUPS_BIND(httpClose) CUPS_BIND(httpAssembleURI) CUPS_BIND(ippAddBoolean)
                          CUPS_BIND(ippAddInteger) CUPS_BIND(ippAddString) CUPS_BIND(ippDelete)
                              CUPS_BIND(ippErrorString) CUPS_BIND(ippNew) CUPS_BIND(ippNewRequest)
                                  CUPS_BIND(ippSetOperation) CUPS_BIND(ippSetRequestId)
                                      CUPS_BIND(ippPort) CUPS_BIND(ippFindAttribute)
                                          CUPS_BIND(ippGetString) CUPS_BIND(ppdClose)
                                              CUPS_BIND(ppdOpenFile) CUPS_BIND(ppdPageLength)
                                                  CUPS_BIND(ppdPageWidth)
#undef CUPS_BIND
}

// Tries one cheap call that contacts no server. True says that libcups could be used, not that a
// print service is running or that the other entries exist.
bool available() {
  try {
    cupsServer();
    return true;
  } catch (plat::DynamicFnLoadFailed&) {
    return false;
  }
}

void reportMissing(plat::LogSrc& log, const char* failure) {
  // The text is passed as an argument and not as the format, so a percent sign in it does no harm.
  log.writef(100, "%s", failure);
  log.writef(30, "CUPS not found - print functionality will be disabled");
}

namespace {
const char* noPassword(const char*) {
  return "";
}
}  // namespace

void setNoPasswordCallback() {
  static std::once_flag once;
  // If the call throws because the entry is missing, the flag stays unset and the next call tries
  // again.
  std::call_once(once, [] { cupsSetPasswordCB(noPassword); });
}

// Connects and prepares a request about one queue. It cannot report failure except by leaving
// request() null, so callers test that before adding attributes.
IppRequest::IppRequest(const std::string& queue, int operation) {
  http_ = httpConnect(cupsServer(), ippPort());
  if (!http_) return;
  request_ = ippNewRequest(operation);
  if (!request_) return;
  char uri[1024];
  const std::string resource = "/printers/" + queue;
  // The URI names the queue and does not choose the connection, which goes to cupsServer(). For
  // queue "office" its path is "/printers/office".
  httpAssembleURI(kHttpUriCodingAll, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                  resource.c_str());
  // Follows the charset and language that ippNewRequest has already put in, since IPP expects the
  // target right after those two.
  ippAddString(request_, kIppTagOperation, kIppTagUri, "printer-uri", nullptr, uri);
}

IppRequest::~IppRequest() {
  // Entries that cannot fail here: they were bound when the members were made.
  if (response_) ippDelete(response_);
  // Still set only when send() did not get as far as handing the request over.
  if (request_) ippDelete(request_);
  if (http_) httpClose(http_);
}

bool IppRequest::send(const char* resource, const char* file) {
  if (!http_ || !request_) return false;
  // cupsDoFileRequest frees the request, answered or not.
  ipp_t* request = request_;
  // Cleared before the call, so the destructor does not free the request a second time. It also
  // means a request can be sent once: a further send() returns false.
  request_ = nullptr;
  response_ = cupsDoFileRequest(http_, request, resource, file);
  // A response that carries an IPP error still counts as true here.
  return response_ != nullptr;
}

// Asks the print service for this single attribute. No connection, no response and a response
// without the attribute, as for an unknown queue, all end as nullopt.
std::optional<std::string> printerDeviceUri(const std::string& queue) {
  IppRequest r(queue, kIppOpGetPrinterAttributes);
  if (!r.request()) return std::nullopt;
  ippAddString(r.request(), kIppTagOperation, kIppTagKeyword, "requested-attributes", nullptr,
               "device-uri");
  if (!r.send("/", nullptr)) return std::nullopt;
  ipp_attribute_t* attr = ippFindAttribute(r.response(), "device-uri", kIppTagUri);
  const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
  if (!value) return std::nullopt;
  // Copied, as value points into the response, which is deleted when r goes.
  return std::string(value);
}

bool addPrinter(const std::string& queue, const std::string& info, const std::string& ppdFile,
                const std::string& deviceUri, const std::string& allowedUsers) {
  vlog.status("Adding printer %s", queue.c_str());
  // The same operation creates a queue or changes an existing one, so adding a name that is
  // already there overwrites the attributes below instead of failing.
  IppRequest r(queue, kIppOpCupsAddModifyPrinter);
  if (!r.request()) return false;
  ipp_t* q = r.request();
  ippAddString(q, kIppTagPrinter, kIppTagUri, "device-uri", nullptr, deviceUri.c_str());
  // CUPS creates a queue stopped and rejecting jobs unless told otherwise, so this and the state
  // are sent along with it.
  ippAddBoolean(q, kIppTagPrinter, "printer-is-accepting-jobs", 1);
  ippAddInteger(q, kIppTagPrinter, kIppTagEnum, "printer-state", 3);
  ippAddString(q, kIppTagPrinter, kIppTagText, "printer-info", nullptr, info.c_str());
  // A job that fails is dropped; it is not retried, and the queue does not stop for the jobs
  // behind it.
  ippAddString(q, kIppTagPrinter, kIppTagName, "printer-error-policy", nullptr, "abort-job");
  // A job's user must be the one the local socket's peer credentials show:
  // under the default policy "lp -U <name>" prints as anyone, and the
  // allowed users below would only check a name the client chose.
  ippAddString(q, kIppTagPrinter, kIppTagName, "printer-op-policy", nullptr, kQueuePolicy);
  ippAddString(q, kIppTagPrinter, kIppTagName, "requesting-user-name-allowed", nullptr,
               allowedUsers.c_str());
  // The PPD travels as the body of the request. An empty path becomes null, so that only the
  // attributes are sent. CUPS takes administrative operations on the "/admin/" resource.
  return r.send("/admin/", ppdFile.empty() ? nullptr : ppdFile.c_str());
}

bool removePrinter(const std::string& queue) {
  vlog.status("Removing printer %s", queue.c_str());
  IppRequest r(queue, kIppOpCupsDeletePrinter);
  // Needs no attribute besides the queue's URI, and send() itself returns false when the request
  // could not be made.
  return r.send("/admin/", nullptr);
}

bool setAllowedUsers(const std::string& queue, const std::string& allowedUsers) {
  vlog.status("Setting allowed users for '%s' to '%s'", queue.c_str(), allowedUsers.c_str());
  // Only the attribute sent is changed: the device URI, the policies and the PPD of the queue stay
  // as they were.
  IppRequest r(queue, kIppOpCupsAddModifyPrinter);
  if (!r.request()) return false;
  ippAddString(r.request(), kIppTagPrinter, kIppTagName, "requesting-user-name-allowed", nullptr,
               allowedUsers.c_str());
  return r.send("/admin/", nullptr);
}

Dests::Dests() {
  count_ = cupsGetDests(&dests_);
}

Dests::~Dests() {
  if (dests_) cupsFreeDests(count_, dests_);
}

cups_dest_t* Dests::find(const char* name) const {
  // The result points into this object's array, so it must not be used after the Dests has gone.
  // Null means that no such queue is listed.
  return cupsGetDest(name, nullptr, count_, dests_);
}

std::optional<std::string> Dests::defaultName() const {
  // With a null name libcups looks for the entry marked as default.
  cups_dest_t* d = cupsGetDest(nullptr, nullptr, count_, dests_);
  if (!d || !d->name) return std::nullopt;
  return std::string(d->name);
}

std::optional<std::string> Dests::defaultOrFirstName() const {
  if (auto name = defaultName()) return name;
  // No default is marked, so the first entry stands in; an empty list gives nullopt.
  if (count_ > 0 && dests_[0].name) return std::string(dests_[0].name);
  return std::nullopt;
}

// Changes the marks in this list alone; storing them takes a separate cupsSetDests. The walk does
// not stop at a match, because an earlier default must lose its mark too. A null name matches
// nothing, so it clears the default.
void setDefaultDest(Dests& dests, const char* name) {
  for (int i = 0; i < dests.count(); ++i) {
    cups_dest_t& d = dests.dests()[i];
    if (name && d.name && strcasecmp(d.name, name) == 0) {
      vlog.debug("set %s as default", d.name);
      d.is_default = 1;
    } else if (d.is_default) {
      vlog.debug("unset %s as default", d.name ? d.name : "");
      d.is_default = 0;
    }
  }
}

Options::~Options() {
  if (options_) cupsFreeOptions(count_, options_);
}

void Options::add(const char* name, const char* value) {
  // libcups may move the array as it grows and returns the new count, so both have to be kept from
  // each call. Adding a name that is already there replaces its value.
  count_ = cupsAddOption(name, value, count_, &options_);
}

Ppd::Ppd(const std::string& queue) {
  const char* file = cupsGetPPD(queue.c_str());
  if (!file)
    throw PrintFailed(plat::kFmt, "Failed to get PPD file for printer '%s'", queue.c_str());
  // Copied at once: the returned name lies in a buffer of libcups that a later call may overwrite.
  file_ = file;
  ppd_ = ppdOpenFile(file);
  if (!ppd_) {
    // A constructor that throws gets no destructor call, so the temporary file has to be deleted
    // here.
    unlink(file_.c_str());
    throw PrintFailed(plat::kFmt, "Failed to open PPD file '%s' for printer '%s'", file_.c_str(),
                      queue.c_str());
  }
}

Ppd::~Ppd() {
  if (ppd_) ppdClose(ppd_);
  // Deletes the temporary file that cupsGetPPD made for this object; the queue's own PPD stays.
  if (!file_.empty()) unlink(file_.c_str());
}

float Ppd::pageLength(const char* size) const {
  // In points, and 0 for a size the PPD does not know.
  return ppdPageLength(ppd_, size);
}

float Ppd::pageWidth(const char* size) const {
  return ppdPageWidth(ppd_, size);
}

void printFile(const std::string& queue, const std::string& file, const std::string& title,
               const char* documentFormat, bool fitToPage) {
  Dests dests;
  // The lookup both catches an unknown queue before anything is sent and supplies the options
  // saved for it, which cupsPrintFile does not add by itself.
  cups_dest_t* dest = dests.find(queue.c_str());
  if (!dest) {
    vlog.error("printFile: unknown printer '%s'", queue.c_str());
    throw PrintFailed(plat::kFmt, "Failed to print '%s' to unknown printer '%s'", title.c_str(),
                      queue.c_str());
  }
  Options options;
  for (int i = 0; i < dest->num_options; ++i)
    options.add(dest->options[i].name, dest->options[i].value);
  // Added after the saved options, so that the caller's choice replaces a saved value of the same
  // name.
  if (documentFormat) options.add("document-format", documentFormat);
  if (fitToPage) options.add("fitplot", "true");
  // Returns the job's number as soon as the file has been handed to the print service, or 0 on
  // failure. Success therefore does not mean that the job has been printed.
  const int job =
      cupsPrintFile(queue.c_str(), file.c_str(), title.c_str(), options.count(), options.options());
  if (job == 0)
    throw PrintFailed(plat::kFmt, "Failed to print '%s' to printer '%s': %s", title.c_str(),
                      queue.c_str(), cupsLastErrorString());
}

}  // namespace cups

namespace print {

namespace {
const char* backend = "/usr/lib/cups/backend/zel";
}  // namespace

const char* backendPath() {
  return backend;
}

void setBackendPathForTests(const char* path) {
  backend = path;
}

bool backendAvailable() {
  struct stat st;
  if (stat(backend, &st) != 0) return false;
  // Of the three execute bits only the owner's may be set: mode 0700 passes, while 0755 leaves
  // 0111 and fails. CUPS runs a backend as root only when others have no permission to execute it,
  // and the file must belong to root.
  return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0111) == 0100;
}

}  // namespace print
