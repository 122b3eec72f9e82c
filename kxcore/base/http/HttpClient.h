#pragma once

// The HTTP/1.1 client interface: a client makes requests; a request carries
// out one exchange and reports its outcome once to an HttpCallback, from the
// event loop of the thread that made it (so the callback may delete the
// request).

#include <cstdint>
#include <memory>

#include "http/HeaderMap.h"
#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/SharedPtr.h"

namespace io {
class IoConnector;
}

namespace http {

class HttpRequest;

// The TLS layer's seam: wraps the connector of a new connection so that the
// connection it reports is a TLS connection over it.
class SslConnectorFactory {
 public:
  virtual ~SslConnectorFactory();
  // inner: the connector of the transport (owned by the result). name: what
  // the server's certificate is checked against (host::port), null for a
  // numeric address.
  virtual std::unique_ptr<io::IoConnector> makeConnector(std::unique_ptr<io::IoConnector> inner,
                                                         const char* name) = 0;
};

class HttpCallback {
 public:
  virtual ~HttpCallback();
  // The status line and headers were read; false refuses the response (the
  // request then fails with an HttpError).
  virtual bool statusReceived(HttpRequest* request, int status) = 0;
  virtual void requestComplete(HttpRequest* request) = 0;
  // e: valid during the call.
  virtual void requestFailed(HttpRequest* request, const plat::Exception& e) = 0;
};

using HttpBody = plat::SharedPtr<plat::MBuf<unsigned char>>;

class HttpRequest {
 public:
  enum State {
    kCreated = 0,
    kFailed = 1,
    kRefused = 2,
    kConnecting = 3,
    kSending = 4,
    kHeadReceived = 6,
    kComplete = 7,
  };

  virtual ~HttpRequest();
  // Milliseconds for connecting and again for the exchange; negative: none.
  virtual void setTimeout(int ms) = 0;
  // "Authorization: Basic ..."; a null user removes the header.
  virtual void setBasicAuth(const char* user, const char* password) = 0;
  virtual void setMaxBodySize(int n) = 0;
  virtual void setHeader(const char* name, const char* value) = 0;
  // Sets Content-Type and Content-Length and copies the bytes.
  virtual void setBody(const char* contentType, const plat::MBuf<unsigned char>& bytes) = 0;
  // A new connection made for this request is not kept afterwards.
  virtual void closeNewConnection() = 0;
  // callback: not owned; told once.
  virtual void start(HttpCallback* callback) = 0;
  virtual int state() const = 0;
  virtual const char* url() const = 0;
  virtual const char* method() const = 0;
  virtual plat::MBuf<unsigned char>& requestBody() = 0;
  virtual HeaderMap& requestHeaders() = 0;
  // Monotonic times (100 ns), -1 until set; connectStartTime is -1 for a
  // reused connection.
  virtual int64_t startTime() const = 0;
  virtual int64_t connectStartTime() const = 0;
  virtual int64_t sendTime() const = 0;
  virtual int64_t endTime() const = 0;
  // Only once the response head was read.
  virtual int status() const = 0;
  virtual const HeaderMap& responseHeaders() const = 0;
  // Empty (null) when nothing was received; stays valid after the request.
  virtual HttpBody responseBody() const = 0;
  // Bytes received so far; expected: the Content-Length or -1.
  virtual int bodyProgress(int* expected) const = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient();
  // A new request owned by the caller, not started. Raises for a URL with a
  // fragment or a scheme this client does not serve.
  virtual std::unique_ptr<HttpRequest> newRequest(const char* method, const char* url) = 0;
  // Still owned by the client; null when it has none.
  virtual SslConnectorFactory* sslConnectorFactory() = 0;
  // Closes every idle connection now.
  virtual void dropIdle() = 0;
};

}  // namespace http
