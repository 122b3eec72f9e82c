#include "hostedremoteaccess/JoinToken.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "crypto/Jwt.h"
#include "loc/Localize.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/MBuf.h"
#include "plat/Time.h"
#include "plat/TimerClock.h"
#include "plat/json/JsonObject.h"
#include "plat/json/JsonParser.h"
#include "plat/json/JsonValue.h"

namespace hostedremoteaccess {
namespace {

[[noreturn]] void invalid() {
  throw plat::Exception(loc::translate("hostedremoteaccess_joincloud_tokeninvalid"));
}

// The whole file, in a buffer wiped when freed.
plat::MBuf<unsigned char> readTokenFile(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw plat::SystemException(path, errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  plat::MBuf<unsigned char> data(kJoinTokenFileMax + 1);
  int got = 0;
  while (got < data.length()) {
    ssize_t n = ::read(fd, data.data() + got, size_t(data.length() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw plat::SystemException(path, errno);
    if (n == 0) break;
    got += int(n);
  }
  if (got > kJoinTokenFileMax) throw plat::Exception(plat::kFmt, "%s is too large", path);
  plat::MBuf<unsigned char> out(data.data(), got, true);
  return out;
}

// The "token" member of a JSON object, after its "expires" check; false
// when the contents are no such object.
bool tokenFromJson(const plat::MBuf<unsigned char>& contents, plat::String& token) {
  plat::SharedPtr<plat::JsonValue> root;
  try {
    plat::JsonParser parser(contents.data(), contents.length());
    root = plat::jsonParseBody(parser, "application/json");
    token.assign(root->asObject().get("token")->asString().str());
  } catch (const plat::Exception&) {
    return false;
  }
  auto expires = root->asObject().find("expires");
  if (expires != root->asObject().end()) {
    int64_t when = 0;
    auto* text = dynamic_cast<const plat::JsonString*>(expires->value.get());
    if (text && plat::parseIsoTime(text->str(), &when) && when < plat::TimerClock::wall()) {
      token.assign(nullptr);
      invalid();
    }
  }
  return true;
}

}  // namespace

JoinToken::JoinToken(const char* argument) {
  if (!argument || !plat::pathExists(argument)) {
    token_.assign(argument);
    return;
  }
  plat::MBuf<unsigned char> contents = readTokenFile(argument);
  token_ = fromFileContents(contents.data(), contents.length());
}

plat::String JoinToken::fromFileContents(const unsigned char* data, int length) {
  plat::MBuf<unsigned char> contents(data, length, true);
  plat::String token;
  if (tokenFromJson(contents, token)) return token;
  // The bare token; a line end after it is not part of it.
  int len = contents.length();
  while (len > 0 && (contents.data()[len - 1] == '\n' || contents.data()[len - 1] == '\r'))
    len--;
  plat::String text(reinterpret_cast<const char*>(contents.data()), len);
  if (int(strlen(text.str() ? text.str() : "")) != len || !crypto::Jwt(text.str()).isWellFormed()) {
    text.assign(nullptr);
    invalid();
  }
  return text;
}

JoinToken::~JoinToken() {
  token_.assign(nullptr);
}

plat::String JoinToken::subject() const {
  try {
    crypto::Jwt jwt(token_.str());
    plat::SharedPtr<plat::JsonValue> claims = jwt.claims();
    if (!claims.get()) return plat::String();
    return plat::String(claims->asObject().get("sub")->asString().str());
  } catch (const plat::Exception&) {
    return plat::String();
  }
}

}  // namespace hostedremoteaccess
