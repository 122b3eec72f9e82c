/*
 * Keeps a log of HTTP requests as a JSON tree in the HTTP Archive layout. The constructor builds
 * the fixed outer part, and addPage and addEntry append to two arrays that the object and the tree
 * share, so new items appear in the document at once. The id that addPage returns is what addEntry
 * takes as pageId, to tie an entry to its client's page.
 */
#include "http/HarDocument.h"

#include <algorithm>
#include <climits>

#include "http/HttpClient.h"
#include "http/HttpHelpers.h"
#include "os/AppInfo.h"
#include "plat/DString.h"
#include "plat/Time.h"

namespace http {

namespace {

using plat::JsonArray;
using plat::JsonNumber;
using plat::JsonObject;
using plat::JsonString;
using plat::JsonValue;
using plat::SharedPtr;

SharedPtr<JsonValue> str(const char* text) {
  return SharedPtr<JsonValue>(new JsonString(text ? text : ""));
}

SharedPtr<JsonValue> num(int64_t v) {
  return SharedPtr<JsonValue>(new JsonNumber(v));
}

SharedPtr<JsonValue> emptyArray() {
  return SharedPtr<JsonValue>(new JsonArray());
}

// Times are in units of 100 ns, so a span of 25000 gives 2 ms, rounded towards zero. Clamping
// comes before the cast, as a larger value would not fit in an int.
int ms(int64_t from, int64_t to) {
  int64_t v = (to - from) / 10000;
  return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

}  // namespace

std::string harTime(int64_t time) {
  plat::DString out;
  plat::formatTime(out, "%Y-%m-%dT%H:%M:%S", plat::breakDownTime(time));
  int64_t inSecond = time % 10000000;
  // % keeps the sign in C++: for time -1 the remainder is -1, which becomes 9999999 and prints as
  // .999 and not as a negative fraction.
  if (inSecond < 0) inSecond += 10000000;
  out.appendf(".%03d+00:00", int(inSecond / 10000));
  return out.str();
}

HarDocument::HarDocument() : pages_(new JsonArray()), entries_(new JsonArray()) {
  auto* log = new JsonObject();
  // Each new node goes into a SharedPtr at once, which owns it; the raw pointer is kept only for
  // the typed calls.
  SharedPtr<JsonValue> logValue(log);
  log->set("version", str("1.2"));
  auto* creator = new JsonObject();
  SharedPtr<JsonValue> creatorValue(creator);
  creator->set("name", str(os::getAppDisplayName(true)));
  creator->set("version", str(versionText()));
  log->set("creator", creatorValue);
  log->set("pages", SharedPtr<JsonValue>(pages_));
  log->set("entries", SharedPtr<JsonValue>(entries_));
  set("log", logValue);
}

HarDocument::~HarDocument() {
  pages_.reset();
  entries_.reset();
}

HarDocument& HarDocument::instance() {
  // Never deleted, so code that runs during process exit can still use it.
  static HarDocument* doc = new HarDocument();
  return *doc;
}

std::string HarDocument::addPage(int64_t clientCreated) {
  // pages_ only grows, so its size gives a new id for each page, starting with client_0.
  int n = pages_->size();
  std::string id = "client_" + std::to_string(n);
  auto* page = new JsonObject();
  SharedPtr<JsonValue> pageValue(page);
  page->set("startedDateTime", str(harTime(clientCreated).c_str()));
  page->set("id", str(id.c_str()));
  std::string title = std::string(os::getAppDisplayName(true)) + ", client " + std::to_string(n);
  page->set("title", str(title.c_str()));
  auto* timings = new JsonObject();
  SharedPtr<JsonValue> timingsValue(timings);
  timings->set("onContentLoad", num(-1));
  timings->set("onLoad", num(-1));
  page->set("pageTimings", timingsValue);
  pages_->append(pageValue);
  return id;
}

void HarDocument::addEntry(const char* pageId, HttpRequest& request) {
  int64_t s = request.startTime(), c = request.connectStartTime(), d = request.sendTime(),
          e = request.endTime();
  // With s, c, d and e at 0, 20000, 50000 and 150000 this gives blocked 2, connect 3, wait 10 and
  // total 15. With c at -1 the time before sending is all blocked (5), and connect stays -1 and
  // out of the total.
  int blocked = c != -1 ? ms(s, c) : ms(s, d);
  int connect = c != -1 ? ms(c, d) : -1;
  int wait = ms(d, e);
  int64_t total = int64_t(blocked) + (connect != -1 ? connect : 0) + wait;
  // Request times come from the monotonic clock; adding the current distance between the two
  // clocks turns them into system time.
  int64_t offset = plat::timeNow() - plat::monoTime();

  auto* entry = new JsonObject();
  SharedPtr<JsonValue> entryValue(entry);
  entry->set("startedDateTime", str(harTime(s + offset).c_str()));
  entry->set("pageref", str(pageId));
  entry->set("time", num(total));

  auto* req = new JsonObject();
  SharedPtr<JsonValue> reqValue(req);
  req->set("method", str(request.method()));
  req->set("url", str(request.url()));
  req->set("httpVersion", str("HTTP/1.1"));
  req->set("cookies", emptyArray());
  req->set("headers", emptyArray());
  req->set("queryString", emptyArray());
  req->set("headersSize", num(-1));
  req->set("bodySize", num(request.requestBody().length()));
  entry->set("request", reqValue);

  HttpBody body = request.responseBody();
  int bodySize = body ? body->length() : 0;
  auto* resp = new JsonObject();
  SharedPtr<JsonValue> respValue(resp);
  resp->set("status", num(request.status()));
  resp->set("statusText", str(statusText(request.status())));
  resp->set("httpVersion", str("HTTP/1.1"));
  resp->set("cookies", emptyArray());
  resp->set("redirectURL", str(""));
  auto* headers = new JsonArray();
  SharedPtr<JsonValue> headersValue(headers);
  for (const auto& [name, value] : request.responseHeaders()) {
    auto* h = new JsonObject();
    SharedPtr<JsonValue> hv(h);
    h->set("name", str(name.c_str()));
    h->set("value", str(value.c_str()));
    headers->append(hv);
  }
  resp->set("headers", headersValue);
  auto* content = new JsonObject();
  SharedPtr<JsonValue> contentValue(content);
  content->set("size", num(bodySize));
  const char* type = request.responseHeaders().get("Content-Type");
  content->set("mimeType", str(type ? type : "text/plain"));
  resp->set("content", contentValue);
  resp->set("headersSize", num(-1));
  resp->set("bodySize", num(bodySize));
  entry->set("response", respValue);

  auto* timings = new JsonObject();
  SharedPtr<JsonValue> timingsValue(timings);
  timings->set("blocked", num(blocked));
  timings->set("dns", num(-1));
  timings->set("connect", num(connect));
  // wait already spans from sending to the end, so send and receive are 0 and the parts add up to
  // time.
  timings->set("send", num(0));
  timings->set("wait", num(wait));
  timings->set("receive", num(0));
  entry->set("timings", timingsValue);
  entry->set("cache", SharedPtr<JsonValue>(new JsonObject()));
  entries_->append(entryValue);
}

}  // namespace http
