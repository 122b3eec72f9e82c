#include "http/NativeHttpRequest.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "http/HttpHelpers.h"
#include "http/NativeHttpClient.h"
#include "io/Io.h"
#include "io/ProxyError.h"
#include "plat/Base64.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace http {

namespace {

plat::LogSrc vlog("HttpRequest");

plat::IntParameter maxResourceSize("_HttpMaxResourceSize", "", 1073741824, false, nullptr, 0,
                                   INT_MAX);

// A failure that keeps the type text of the one it stands for.
class RequestError : public plat::Exception {
 public:
  RequestError(const char* prefix, const plat::Exception& cause) noexcept {
    setMessage("");
    appendf("%s%s", prefix, cause.message());
    setType(cause.type());
  }
};

// A proxy's failure stays one, so that callers can tell the proxy's own
// failures from a server it could not reach.
class ProxyRequestError : public io::ProxyError {
 public:
  ProxyRequestError(const char* prefix, const io::ProxyError& cause) noexcept
      : io::ProxyError(cause) {
    setMessage("");
    appendf("%s%s", prefix, cause.message());
  }
};

std::unique_ptr<plat::Exception> copyOf(const plat::Exception& e) {
  if (auto* h = dynamic_cast<const HttpError*>(&e)) return std::make_unique<HttpError>(*h);
  return std::make_unique<RequestError>("", e);
}

std::string trim(const char* text) {
  std::string s(text ? text : "");
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A whole non-negative number of the base that fits 32 bits signed.
bool parseWhole(const std::string& text, int base, int& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, base);
  if (errno || *end || v < 0 || v > INT_MAX) return false;
  if (base == 16 ? !isxdigit((unsigned char)text[0]) : !isdigit((unsigned char)text[0]))
    return false;
  out = int(v);
  return true;
}

bool closeToken(const char* value) {
  try {
    return hasCloseToken(value);
  } catch (plat::Exception&) {
    // An unreadable value keeps nothing open.
    return value != nullptr;
  }
}

}  // namespace

NativeHttpRequest::NativeHttpRequest(NativeHttpClient* client, const char* url,
                                     const char* hostText, const char* origin, const char* path,
                                     const char* query, const char* method)
    : client_(client),
      url_(url),
      origin_(origin),
      path_(path),
      query_(query),
      method_(method),
      timer_(this),
      maxBody_(maxResourceSize.getValue()),
      parser_(std::make_unique<HttpResponseHeaderParser>()),
      bodyStream_(0, maxBody_) {
  headers_.set("Host", hostText);
  headers_.set("User-Agent", userAgent().str());
}

NativeHttpRequest::~NativeHttpRequest() {
  callback_ = nullptr;
  dropConnection("request aborted");
  connector_.reset();
  timer_.stop();
  if (!body_.empty()) plat::secureZero(body_.data(), body_.length());
}

void NativeHttpRequest::setTimeout(int ms) {
  if (ms < 0) {
    timer_.stop();
  } else if (timer_.isRunning() && !pending_) {
    int64_t left = timer_.timeLeft() / 10000;
    int64_t delay = int64_t(ms) - timeoutMs_ + left;
    timer_.start(int(std::clamp<int64_t>(delay, 0, INT_MAX)));
  }
  timeoutMs_ = ms;
}

void NativeHttpRequest::setBasicAuth(const char* user, const char* password) {
  if (!user) {
    headers_.remove("Authorization");
    return;
  }
  std::string plain = std::string(user) + ":" + (password ? password : "");
  char* encoded = plat::base64Encode(int(plain.size()), plain.data());
  plat::secureZero(plain.data(), plain.size());
  std::string value = std::string("Basic ") + encoded;
  plat::secureZero(encoded, strlen(encoded));
  delete[] encoded;
  headers_.set("Authorization", value.c_str());
  plat::secureZero(value.data(), value.size());
}

void NativeHttpRequest::setMaxBodySize(int n) {
  maxBody_ = n;
  bodyStream_.setMaxSize(std::max(n, int(bodyStream_.length())));
}

void NativeHttpRequest::setHeader(const char* name, const char* value) {
  headers_.set(name, value);
}

void NativeHttpRequest::setBody(const char* contentType, const plat::MBuf<unsigned char>& bytes) {
  headers_.set("Content-Type", contentType);
  headers_.set("Content-Length", std::to_string(bytes.length()).c_str());
  body_ = bytes;
  bodySent_ = 0;
}

void NativeHttpRequest::start(HttpCallback* callback) {
  PLAT_ASSERT(!callback_ && callback);
  callback_ = callback;
  if (timeoutMs_ >= 0) timer_.start(timeoutMs_);
  startTime_ = plat::monoTime();
  connector_ = client_->pool().makeConnector(origin_.c_str(), client_->poolWaitMs);
  state_ = kConnecting;
  connector_->start(this);
}

int NativeHttpRequest::status() const {
  PLAT_ASSERT(parser_->status() > 0);
  return parser_->status();
}

int NativeHttpRequest::bodyProgress(int* expected) const {
  if (expected) *expected = contentLength_;
  return received_;
}

void NativeHttpRequest::connected(io::IoConnector* connector, io::IoPtr io) {
  connectStartTime_ = io::IoPool::openStartTime(connector);
  if (connectStartTime_ > 0 && closeNew_) headers_.set("Connection", "close");
  // The pool connector reported last and touches nothing after.
  std::unique_ptr<io::IoPool::PoolConnector> old = std::move(connector_);
  old.reset();
  io_ = std::move(io);
  io_->setHandler(this, true);
  state_ = kSending;
  sendRequest();
}

void NativeHttpRequest::connectFailed(io::IoConnector*, const plat::Exception& e) {
  state_ = kFailed;
  // The error belongs to the connector's side: it lives through the report.
  std::unique_ptr<io::IoPool::PoolConnector> old = std::move(connector_);
  timer_.stop();
  std::unique_ptr<plat::Exception> error;
  if (auto* proxy = dynamic_cast<const io::ProxyError*>(&e))
    error = std::make_unique<ProxyRequestError>("Error connecting: ", *proxy);
  else
    error = std::make_unique<RequestError>("Error connecting: ", e);
  vlog.debug("Request failed: %s [%p]", error->message(), static_cast<void*>(this));
  HttpCallback* cb = callback_;
  callback_ = nullptr;
  if (cb) cb->requestFailed(this, *error);
}

void NativeHttpRequest::sendRequest() {
  try {
    std::string target = path_.str();
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    if (!query_.empty()) target += std::string("?") + query_.str();
    if (method_ == "OPTIONS" && target == "/*") target = "*";
    vlog.debug("Issuing request \"%s %s HTTP/1.1\" to %s [%p]", method_.c_str(), target.c_str(),
               origin_.c_str(), static_cast<void*>(this));
    if (timeoutMs_ >= 0) timer_.start(timeoutMs_);
    // A line break in any part would add lines to the head.
    if (hasLineBreak(method_.c_str()) || hasLineBreak(target.c_str()) ||
        method_.find(' ') != std::string::npos || target.find(' ') != std::string::npos)
      throw plat::Exception("Refusing a request line with a line break or blank");
    std::string head = method_ + " " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers_) {
      if (hasLineBreak(name.c_str(), int(name.size())) ||
          hasLineBreak(value.c_str(), int(value.size())) || name.empty() ||
          name.find(':') != std::string::npos)
        throw plat::Exception(plat::kFmt, "Refusing header with a line break: %.64s", name.c_str());
      head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    sendTime_ = plat::monoTime();
    rdr::OutStream& out = io_->getOutStream();
    if (out.spaceAvailable() < int(head.size())) throw plat::Exception("Headers too large");
    out.writeBytes(head.data(), int(head.size()));
    if (headers_.get("Authorization")) plat::secureZero(head.data(), head.size());
    if (bodySent_ < body_.length()) {
      int n = std::min(out.spaceAvailable(), body_.length() - bodySent_);
      if (n > 0) out.writeBytes(body_.data() + bodySent_, n);
      bodySent_ += std::max(n, 0);
      bodyPending_ = bodySent_ < body_.length();
    }
    out.flush();
  } catch (plat::Exception& e) {
    fail(copyOf(e));
  }
}

void NativeHttpRequest::writable(io::Io*) {
  if (!bodyPending_ || !io_) return;
  try {
    rdr::OutStream& out = io_->getOutStream();
    while (bodyPending_) {
      out.flush();
      int room = out.spaceAvailable();
      if (room <= 0) return;
      int n = std::min(room, body_.length() - bodySent_);
      out.writeBytes(body_.data() + bodySent_, n);
      bodySent_ += n;
      if (bodySent_ >= body_.length()) bodyPending_ = false;
    }
    out.flush();
  } catch (plat::Exception& e) {
    fail(copyOf(e));
  }
}

void NativeHttpRequest::readable(io::Io*) {
  if (!io_ || !callback_) return;
  bool ownClose = closeToken(headers_.get("Connection"));
  rdr::InStream& in = io_->getInStream();
  passStart_ = in.pos();
  yielded_ = false;
  try {
    while (step_ != Step::kNone) {
      if (!runStep()) {
        // The rest in a later pass, after the loop's other work.
        if (yielded_ && io_) io_->markReadable();
        return;
      }
      in.setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    return;
  } catch (plat::Exception& e) {
    vlog.debug("Exception thrown while processing request: %s", e.message());
    fail(std::make_unique<RequestError>("Error reading response: ", e));
    return;
  }
  complete(ownClose);
}

bool NativeHttpRequest::runStep() {
  switch (step_) {
    case Step::kHead:
      return readHead();
    case Step::kChunkSize:
      return readChunkSize();
    case Step::kChunkData:
      return readChunkData();
    case Step::kFixedBody:
      return readFixedBody();
    case Step::kTrailers:
      return readTrailers();
    case Step::kNone:
      break;
  }
  return false;
}

bool NativeHttpRequest::readHead() {
  parser_->setInput(&io_->getInStream());
  parser_->parseHead();
  int st = parser_->status();
  if (st >= 100 && st <= 199) {
    // An interim answer (RFC 9110 15.2): the final one follows.
    vlog.debug("Skipping interim response %d [%p]", st, static_cast<void*>(this));
    parser_ = std::make_unique<HttpResponseHeaderParser>();
    return true;
  }
  if (strcasecmp(parser_->version(), "HTTP/1.1") != 0)
    parser_->getHeaders().set("Connection", "close");
  state_ = kHeadReceived;
  if (!callback_->statusReceived(this, st)) {
    fail(std::make_unique<HttpError>(st));
    state_ = kRefused;
    return false;
  }
  if (st == 204 || st == 304 || method_ == "HEAD") {
    step_ = Step::kNone;
    return true;
  }
  const char* te = parser_->get("Transfer-Encoding");
  if (!te) {
    int length;
    if (!parseWhole(trim(parser_->get("Content-Length")), 10, length))
      throw plat::Exception("Unsupported response: no length");
    contentLength_ = remaining_ = length;
    reserve(length);
    step_ = Step::kFixedBody;
    return true;
  }
  std::string value = trim(te);
  if (strcasecmp(value.c_str(), "chunked") != 0)
    throw plat::Exception(plat::kFmt, "Unsupported Transfer-Encoding: %s", te);
  step_ = Step::kChunkSize;
  return true;
}

void NativeHttpRequest::reserve(int n) {
  if (int64_t(maxBody_) < int64_t(received_) + n)
    throw plat::Exception(plat::kFmt, "Maximum body size of %d bytes exceeded", maxBody_);
  // Room for what is announced, but only a bounded amount ahead: a head
  // alone must not make the client allocate the whole limit.
  int ahead = std::min(n, kReserveAhead);
  if (ahead > 0 && bodyStream_.getEnd() - bodyStream_.getPtr() < ahead)
    bodyStream_.overrun(ahead, 1);
}

bool NativeHttpRequest::copyBody() {
  rdr::InStream& in = io_->getInStream();
  while (remaining_ > 0) {
    if (in.pos() - passStart_ >= uint64_t(kBytesPerPass)) {
      yielded_ = true;
      return false;
    }
    if (in.nUnread() == 0) in.check(true, 1);
    int n = std::min(remaining_, in.nUnread());
    bodyStream_.writeBytes(in.getPtr(), n);
    in.skip(n);
    in.setCheckpoint();
    remaining_ -= n;
    received_ += n;
  }
  return true;
}

bool NativeHttpRequest::readFixedBody() {
  if (!copyBody()) return false;
  step_ = Step::kNone;
  return true;
}

bool NativeHttpRequest::readChunkSize() {
  plat::DString line;
  bool sawNul = false;
  try {
    io_->getInStream().readLine(line, 124, &sawNul);
  } catch (rdr::StringTooLongException&) {
    throw plat::Exception("Chunk size too long");
  }
  if (sawNul) throw plat::Exception("Chunk size has embedded nul");
  int size;
  if (!parseWhole(line.str(), 16, size)) throw plat::Exception("Unsupported chunk size");
  remaining_ = size;
  reserve(size);
  step_ = size ? Step::kChunkData : Step::kTrailers;
  return true;
}

bool NativeHttpRequest::readChunkData() {
  if (!copyBody()) return false;
  rdr::InStream& in = io_->getInStream();
  char crlf[2];
  crlf[0] = char(in.readU8());
  crlf[1] = char(in.readU8());
  if (crlf[0] != '\r' || crlf[1] != '\n') throw plat::Exception("Invalid chunked encoding");
  step_ = Step::kChunkSize;
  return true;
}

bool NativeHttpRequest::readTrailers() {
  parser_->setInput(&io_->getInStream());
  parser_->parseHead();
  step_ = Step::kNone;
  return true;
}

void NativeHttpRequest::complete(bool ownClose) {
  const char* reason = nullptr;
  if (closeToken(parser_->get("Connection")) || ownClose)
    reason = "connection closed";
  else if (bodyPending_ || io_->getOutStream().unflushedBytes() > 0)
    reason = "request not fully sent";
  if (reason) {
    dropConnection(reason);
  } else {
    client_->pool().returnIo(origin_.c_str(), io_.release());
  }
  timer_.stop();
  state_ = kComplete;
  endTime_ = plat::monoTime();
  if (bodyStream_.length() > 0) {
    responseBody_.reset(new plat::MBuf<unsigned char>(bodyStream_.takeBuffer()));
  }
  client_->logRequest(this);
  vlog.debug("Request succeeded: %d [%p]", parser_->status(), static_cast<void*>(this));
  HttpCallback* cb = callback_;
  callback_ = nullptr;
  cb->requestComplete(this);
}

void NativeHttpRequest::dropConnection(const char* reason) {
  if (!io_) return;
  io::IoPtr io = std::move(io_);
  client_->pool().discard(io.get(), reason);
}

void NativeHttpRequest::fail(std::unique_ptr<plat::Exception> error) {
  pending_ = std::move(error);
  state_ = kFailed;
  bodyPending_ = false;
  dropConnection(pending_->message());
  connector_.reset();
  timer_.start(0);
}

bool NativeHttpRequest::handleTimeout(plat::Timer*) {
  std::unique_ptr<plat::Exception> error = std::move(pending_);
  if (!error) error = std::make_unique<plat::Exception>("Timed out fetching resource");
  vlog.debug("Request failed: %s [%p]", error->message(), static_cast<void*>(this));
  dropConnection(error->message());
  connector_.reset();
  if (state_ != kRefused) state_ = kFailed;
  endTime_ = plat::monoTime();
  HttpCallback* cb = callback_;
  callback_ = nullptr;
  if (cb) cb->requestFailed(this, *error);
  return false;
}

void NativeHttpRequest::shutdownComplete(io::Io* io) {
  if (io != io_.get()) return;
  // The connection is deleting itself.
  io_.release();
  client_->pool().discard(io, "Io shutdown unexpectedly");
  fail(std::make_unique<plat::Exception>("Io shutdown unexpectedly"));
}

}  // namespace http
