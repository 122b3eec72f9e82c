/*
 * Runs one request at a time and turns its reply into a JSON object for handleJson. startRequest
 * creates the request with this object as callback; the request later calls succeeded, which
 * parses through parseResponse. Parsing errors are turned into a call of failed, which is left to
 * subclasses.
 */
#include "hostedremoteaccess/CapsOp.h"

#include "plat/json/JsonParser.h"

namespace hostedremoteaccess {

CapsOp::CapsOp(CapsCredProvider* provider) : provider_(provider) {}

CapsOp::~CapsOp() = default;

void CapsOp::startRequest(const char* path, int service, const char* method,
                          bool credentialsRequired, const plat::MBuf<unsigned char>* body) {
  // The old request is destroyed, and so cancelled, before the new one is built.
  request_.reset();
  request_ = std::make_unique<CapsRequest>(provider_, service, path, this, credentialsRequired,
                                           method, body);
  request_->start();
}

void CapsOp::succeeded(CapsRequest* request, const http::HttpBody& body,
                       const char* contentType) {
  std::unique_ptr<CapsRequest> done;
  // With request_ emptied first, handleJson can call startRequest, say for a next page, without
  // deleting the request it is still reading; done frees that one on return.
  if (request == request_.get()) done = std::move(request_);
  try {
    parseResponse(request, body, contentType);
  } catch (const plat::Exception& e) {
    failed(request, hosted::HostedException(hosted::kServiceApplication, "GeneralError",
                                            e.message()));
  }
}

bool CapsOp::isSuccess(CapsRequest*, int status) {
  return status == 200;
}

void CapsOp::retrying(int) {}

void CapsOp::parseResponse(CapsRequest* request, const http::HttpBody& body,
                           const char* contentType) {
  plat::SharedPtr<plat::JsonObject> object;
  try {
    plat::JsonParser parser(body->data(), body->length());
    object = plat::JsonValue::asObject(plat::jsonParseBody(parser, contentType));
  } catch (const plat::Exception& e) {
    failed(request, hosted::HostedException(hosted::kServiceApplication, "JSON", e.message()));
    // Without this return handleJson would be given a null object.
    return;
  }
  try {
    handleJson(request, *object);
  } catch (const plat::Exception& e) {
    failed(request, hosted::HostedException(hosted::kServiceApplication, "JSON", e.message()));
  }
}

void CapsOp::handleJson(CapsRequest*, const plat::JsonObject&) {}

}  // namespace hostedremoteaccess
