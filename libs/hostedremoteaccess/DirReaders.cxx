#include "hostedremoteaccess/DirReaders.h"

#include <cstring>

#include "hosted/HostedException.h"
#include "plat/json/JsonParser.h"

namespace hostedremoteaccess {
namespace {

std::set<std::string> memberStrings(const http::HttpBody& body, const char* contentType,
                                    const char* member) {
  std::set<std::string> out;
  if (!body.get()) return out;
  try {
    plat::JsonParser parser(body->data(), body->length());
    plat::SharedPtr<plat::JsonValue> root = plat::jsonParseBody(parser, contentType);
    const plat::JsonArray* errors = root->asObject().findArray("errors");
    if (!errors) return out;
    std::set<std::string> found;
    for (const plat::SharedPtr<plat::JsonValue>& e : *errors) {
      plat::SharedPtr<plat::JsonValue> v = e->asObject().getOptional(member);
      if (v.get()) found.insert(v->asString().str());
    }
    out = std::move(found);
  } catch (const plat::Exception&) {
    // Any other shape names nothing.
  }
  return out;
}

}  // namespace

std::set<std::string> parseErrorCodes(const http::HttpBody& body, const char* contentType) {
  return memberStrings(body, contentType, "code");
}

std::set<std::string> parseConflictCodes(const hosted::HostedException& error,
                                         const http::HttpBody& body, const char* contentType) {
  if (strcmp(error.errorName(), "HTTPConflict") != 0) return {};
  return memberStrings(body, contentType, "code");
}

std::set<std::string> parseBadFields(const hosted::HostedException& error,
                                     const http::HttpBody& body, const char* contentType) {
  if (strcmp(error.errorName(), "HTTPBadRequest") != 0) return {};
  return memberStrings(body, contentType, "field");
}

std::string parseReadyChanges(const http::HttpBody& body, const char* contentType) {
  if (!body.get()) throw plat::Exception("Empty response body");
  plat::JsonParser parser(body->data(), body->length());
  plat::SharedPtr<plat::JsonValue> root = plat::jsonParseBody(parser, contentType);
  return root->asObject().get("changes")->asString().str();
}

}  // namespace hostedremoteaccess
