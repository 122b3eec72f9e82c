#pragma once

// One HTTP/1.1 exchange of a NativeHttpClient: a connection from the pool,
// the request head and body, the response head (past 1xx interim answers)
// and a fixed-length or chunked body; the connection goes back to the pool
// when it may be reused. A non-blocking state machine driven by the
// thread's event loop; failures reach the callback from a zero-delay timer.

#include <cstdint>
#include <memory>
#include <string>

#include "http/HttpClient.h"
#include "http/HttpHeaderParser.h"
#include "io/IoConnected.h"
#include "io/IoHandler.h"
#include "io/IoPool.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rdr/MemOutStream.h"

namespace io {
class Io;
}

namespace http {

class NativeHttpClient;

class NativeHttpRequest : public HttpRequest,
                          private plat::Timer::Callback,
                          private io::IoHandler,
                          private io::IoConnected {
 public:
  static constexpr int kDefaultTimeoutMs = 15000;
  // Bytes of an announced body reserved ahead of their arrival.
  static constexpr int kReserveAhead = 1 << 20;
  // Body bytes taken in one pass of the loop: a fast server must not keep
  // the loop from everything else while a large body arrives.
  static constexpr int kBytesPerPass = 256 * 1024;

  NativeHttpRequest(NativeHttpClient* client, const char* url, const char* hostText,
                    const char* origin, const char* path, const char* query, const char* method);
  // Discards a connection still held ("request aborted"); the callback is
  // not told.
  ~NativeHttpRequest() override;

  void setTimeout(int ms) override;
  void setBasicAuth(const char* user, const char* password) override;
  void setMaxBodySize(int n) override;
  void setHeader(const char* name, const char* value) override;
  void setBody(const char* contentType, const plat::MBuf<unsigned char>& bytes) override;
  void closeNewConnection() override { closeNew_ = true; }
  void start(HttpCallback* callback) override;
  int state() const override { return state_; }
  const char* url() const override { return url_.c_str(); }
  const char* method() const override { return method_.c_str(); }
  plat::MBuf<unsigned char>& requestBody() override { return body_; }
  HeaderMap& requestHeaders() override { return headers_; }
  int64_t startTime() const override { return startTime_; }
  int64_t connectStartTime() const override { return connectStartTime_; }
  int64_t sendTime() const override { return sendTime_; }
  int64_t endTime() const override { return endTime_; }
  int status() const override;
  const HeaderMap& responseHeaders() const override { return parser_->getHeaders(); }
  HttpBody responseBody() const override { return responseBody_; }
  int bodyProgress(int* expected) const override;

  const char* origin() const { return origin_.c_str(); }
  // Bytes the body stream holds room for now.
  int responseBodyCapacity() const { return bodyStream_.getCapacity(); }

 private:
  enum class Step { kHead, kChunkSize, kChunkData, kFixedBody, kTrailers, kNone };

  bool handleTimeout(plat::Timer* timer) override;
  void connected(io::IoConnector* connector, io::IoPtr io) override;
  void connectFailed(io::IoConnector* connector, const plat::Exception& e) override;
  void readable(io::Io* io) override;
  void writable(io::Io* io) override;
  void shutdownComplete(io::Io* io) override;

  void sendRequest();
  void writeBody();
  bool runStep();
  bool readHead();
  bool readChunkSize();
  bool readChunkData();
  bool readFixedBody();
  bool readTrailers();
  void reserve(int n);
  bool copyBody();
  void complete(bool ownClose);
  void fail(std::unique_ptr<plat::Exception> error);
  void dropConnection(const char* reason);

  NativeHttpClient* client_;  // not owned
  std::string url_;
  std::string origin_;
  plat::String path_;
  plat::String query_;
  std::string method_;
  HttpCallback* callback_ = nullptr;  // not owned
  plat::Timer timer_;
  int timeoutMs_ = kDefaultTimeoutMs;
  int maxBody_;
  uint64_t passStart_ = 0;  // stream position where this pass began
  bool yielded_ = false;    // the pass ended with bytes still to read
  int64_t startTime_ = -1;
  int64_t connectStartTime_ = -1;
  int64_t sendTime_ = -1;
  int64_t endTime_ = -1;
  int state_ = kCreated;
  io::IoPtr io_;
  std::unique_ptr<io::IoPool::PoolConnector> connector_;
  std::unique_ptr<plat::Exception> pending_;
  HeaderMap headers_;
  plat::MBuf<unsigned char> body_;
  int bodySent_ = 0;
  bool closeNew_ = false;
  bool bodyPending_ = false;
  std::unique_ptr<HttpResponseHeaderParser> parser_;
  rdr::MemOutStream bodyStream_;
  HttpBody responseBody_;
  Step step_ = Step::kHead;
  int remaining_ = -1;
  int contentLength_ = -1;
  int received_ = 0;
};

}  // namespace http
