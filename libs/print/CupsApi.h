#pragma once

// libcups, bound at run time from "cups[2]" (libcups.so.2 only): the
// programs start where it is missing and only printing reports itself
// unavailable. Each cups::<name> has the library's own signature, binds on
// first use and raises plat::DynamicFnLoadFailed "Function %s not found in
// %s library" when it cannot, except cupsLastErrorString, httpAssembleURI
// and ippNewRequest, which have fall-backs. The few types are declared
// here: the library's headers are not needed to build.
//
// Everything here blocks on the print service: call it off the event loop
// (a worker), or in a process whose only work it is (the root coprocess).

#include <optional>
#include <string>

#include "plat/Exception.h"

namespace plat {
class LogSrc;
}

namespace cups {

// Opaque types of the library.
struct http_t;
struct ipp_t;
struct ipp_attribute_t;
struct ppd_file_t;

struct cups_option_t {
  char* name;
  char* value;
};

struct cups_dest_t {
  char* name;
  char* instance;
  int is_default;
  int num_options;
  cups_option_t* options;
};

struct cups_lang_t {
  cups_lang_t* next;
  int used;
  int encoding;
  char language[16];
  void* strings;
};

using ipp_status_t = int;
using cups_password_cb_t = const char* (*)(const char* prompt);

// IPP operations, groups and value tags used here.
enum : int {
  kIppOpGetPrinterAttributes = 0x000B,
  kIppOpCupsAddModifyPrinter = 0x4003,
  kIppOpCupsDeletePrinter = 0x4004,
  kIppTagOperation = 0x01,
  kIppTagPrinter = 0x04,
  kIppTagInteger = 0x21,
  kIppTagBoolean = 0x22,
  kIppTagEnum = 0x23,
  kIppTagText = 0x41,
  kIppTagName = 0x42,
  kIppTagKeyword = 0x44,
  kIppTagUri = 0x45,
  kIppTagCharset = 0x47,
  kIppTagLanguage = 0x48,
  kHttpUriCodingAll = 0x0f,
};

// The library specification the entries bind from ("cups[2]"). A test
// names another (a missing file) before the first call of any entry.
const char* librarySpec();
void setLibrarySpecForTests(const char* spec);

int cupsAddOption(const char* name, const char* value, int num_options, cups_option_t** options);
ipp_t* cupsDoFileRequest(http_t* http, ipp_t* request, const char* resource, const char* filename);
void cupsFreeDests(int num_dests, cups_dest_t* dests);
void cupsFreeOptions(int num_options, cups_option_t* options);
cups_dest_t* cupsGetDest(const char* name, const char* instance, int num_dests, cups_dest_t* dests);
int cupsGetDests(cups_dest_t** dests);
const char* cupsGetOption(const char* name, int num_options, cups_option_t* options);
const char* cupsGetPPD(const char* name);
cups_lang_t* cupsLangGet(const char* language);
const char* cupsLangEncoding(cups_lang_t* lang);
ipp_status_t cupsLastError();
const char* cupsLastErrorString();
int cupsPrintFile(const char* name, const char* filename, const char* title, int num_options,
                  cups_option_t* options);
int cupsSetDests(int num_dests, cups_dest_t* dests);
const char* cupsServer();
void cupsSetPasswordCB(cups_password_cb_t cb);
http_t* httpConnect(const char* host, int port);
void httpClose(http_t* http);
int httpAssembleURI(int encoding, char* uri, int urilen, const char* scheme, const char* username,
                    const char* host, int port, const char* resource);
ipp_attribute_t* ippAddBoolean(ipp_t* ipp, int group, const char* name, char value);
ipp_attribute_t* ippAddInteger(ipp_t* ipp, int group, int value_tag, const char* name, int value);
ipp_attribute_t* ippAddString(ipp_t* ipp, int group, int value_tag, const char* name,
                              const char* language, const char* value);
void ippDelete(ipp_t* ipp);
const char* ippErrorString(ipp_status_t error);
ipp_t* ippNew();
ipp_t* ippNewRequest(int op);
int ippPort();
ipp_attribute_t* ippFindAttribute(ipp_t* ipp, const char* name, int value_tag);
// The value of an attribute: the library's attribute type is private.
const char* ippGetString(ipp_attribute_t* attr, int element, const char** language);
void ppdClose(ppd_file_t* ppd);
ppd_file_t* ppdOpenFile(const char* filename);
float ppdPageLength(ppd_file_t* ppd, const char* name);
float ppdPageWidth(ppd_file_t* ppd, const char* name);

class PrintFailed : public plat::Exception {
 public:
  PrintFailed(plat::FmtTag, const char* format, ...) noexcept __attribute__((format(printf, 3, 4)));
};

// Binds every entry now (without calling any): a process-wide user whose
// destructor calls the library at exit makes them first, so that they
// outlive it.
void bindAll();

// Whether cupsServer can be bound and called.
bool available();

// The failure text at debug level, then "CUPS not found - print
// functionality will be disabled" at status level, to the caller's source.
void reportMissing(plat::LogSrc& log, const char* failure);

// Installs, once per process, a password callback answering every prompt
// with an empty text: the print service never asks anyone.
void setNoPasswordCallback();

// One IPP request to a queue: connection, request (with "printer-uri"
// ipp://localhost/printers/<queue>) and, after send, the response. Members
// are null where a step failed.
class IppRequest {
 public:
  IppRequest(const std::string& queue, int operation);
  ~IppRequest();
  IppRequest(const IppRequest&) = delete;
  IppRequest& operator=(const IppRequest&) = delete;

  http_t* http() const { return http_; }
  ipp_t* request() const { return request_; }
  ipp_t* response() const { return response_; }

  // cupsDoFileRequest of the request (which the library then owns) to the
  // resource, with the file or none; whether a response came back.
  bool send(const char* resource, const char* file);

 private:
  http_t* http_ = nullptr;
  ipp_t* request_ = nullptr;
  ipp_t* response_ = nullptr;
};

// The queue's "device-uri"; none when there is no response or no such
// attribute (and so also when no queue of that name exists).
std::optional<std::string> printerDeviceUri(const std::string& queue);

// The cupsd.conf policy of the queues made here ("printer-op-policy"):
// printing needs an authenticated user. Debian's cupsd.conf has it.
inline constexpr const char kQueuePolicy[] = "authenticated";

// The queue administration requests; true when the service answered, its
// status then in cupsLastError. A queue is made with kQueuePolicy.
bool addPrinter(const std::string& queue, const std::string& info, const std::string& ppdFile,
                const std::string& deviceUri, const std::string& allowedUsers);
bool removePrinter(const std::string& queue);
bool setAllowedUsers(const std::string& queue, const std::string& allowedUsers);

// The destination list, released with it.
class Dests {
 public:
  Dests();
  ~Dests();
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;

  int count() const { return count_; }
  cups_dest_t* dests() const { return dests_; }
  cups_dest_t* find(const char* name) const;
  // The default destination's name, none without a default.
  std::optional<std::string> defaultName() const;
  // The default's name, else the first destination's; none when empty.
  std::optional<std::string> defaultOrFirstName() const;

 private:
  cups_dest_t* dests_ = nullptr;
  int count_ = 0;
};

// Marks the destination of the name (case-insensitive) as default and
// clears the mark of every other.
void setDefaultDest(Dests& dests, const char* name);

// The option list of a job, released with it.
class Options {
 public:
  Options() = default;
  ~Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  void add(const char* name, const char* value);
  int count() const { return count_; }
  cups_option_t* options() const { return options_; }

 private:
  cups_option_t* options_ = nullptr;
  int count_ = 0;
};

// A queue's PPD, fetched into a temporary file that goes with it.
class Ppd {
 public:
  // Raises PrintFailed when the PPD cannot be fetched or opened.
  explicit Ppd(const std::string& queue);
  ~Ppd();
  Ppd(const Ppd&) = delete;
  Ppd& operator=(const Ppd&) = delete;
  float pageLength(const char* size) const;
  float pageWidth(const char* size) const;

 private:
  std::string file_;
  ppd_file_t* ppd_ = nullptr;
};

// Submits a job; raises PrintFailed for an unknown queue (before anything
// is submitted) or a refused job.
void printFile(const std::string& queue, const std::string& file, const std::string& title,
               const char* documentFormat, bool fitToPage);

}  // namespace cups

namespace print {

// Whether the back-end is installed as the print service may run it as
// root: a regular file owned by root, executable by its owner only.
bool backendAvailable();
// The back-end file examined; tests name one of their own.
const char* backendPath();
void setBackendPathForTests(const char* path);

}  // namespace print
