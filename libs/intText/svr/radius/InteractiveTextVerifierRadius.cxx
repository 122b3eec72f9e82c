#include "intText/svr/radius/InteractiveTextVerifierRadius.h"

#include <climits>
#include <cstring>
#include <string>

#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "intText/svr/radius/RadiusClient.h"
#include "intText/svr/radius/RadiusClientCallback.h"
#include "intText/svr/radius/radiusMessages.h"
#include "io/IpInfo.h"
#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/StringList.h"
#include "plat/svc/ObfPasswd.h"
#include "sysauth/UnixSession.h"

namespace intText {

namespace {

plat::LogSrc vlog("InteractiveTextVerifierRadius");

const int kTextsRegistered = (registerRadiusMessages(), 0);

plat::StringParameter serverParam("RadiusServer", plat::LocKey("intText_radius_server_param"), "");
plat::BinaryParameter secretParam("RadiusSecret", plat::LocKey("intText_radius_secret_param"), 0,
                                  nullptr);
plat::StringParameter nasIdParam("RadiusNasId", plat::LocKey("intText_radius_nasid_param"),
                                 "zelserver");
plat::StringParameter promptParam("RadiusPrompt", plat::LocKey("intText_radius_prompt_param"), "");
plat::StringParameter addressParam("RadiusAddress", plat::LocKey("intText_radius_address_param"),
                                   "");
// In the order of RadiusClient::Protocol.
const char* const kProtocols[] = {"CHAP", "PAP", nullptr};
plat::EnumParameter protocolParam("RadiusAuthenticationProtocol",
                                  plat::LocKey("intText_radius_method_param"), "CHAP", kProtocols);
plat::IntParameter timeoutParam("RadiusTimeout", plat::LocKey("intText_radius_timeout_param"), 60,
                                false, nullptr, 1, INT_MAX);
plat::BoolParameter normalizeParam("RadiusNormalizeUsername",
                                   plat::LocKey("intText_radius_normalizeusername_param"), false);
plat::BoolParameter nonSystemUserParam("RadiusAllowNonSystemUser",
                                       plat::LocKey("intText_radius_nonsystemuser_param"), false,
                                       true);
plat::IntParameter packetsParam("RadiusRequestPackets",
                                plat::LocKey("intText_radius_request_packets_param"), 4, false,
                                nullptr, 1, 10);
plat::IntParameter intervalParam("RadiusPacketInterval",
                                 plat::LocKey("intText_radius_request_packet_interval_param"), 1,
                                 false, nullptr, 1, 10);

void wipe(plat::String& s) {
  if (!s.empty()) plat::secureZero(s.buf(), size_t(s.length()));
  s = plat::String();
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A name from an earlier method without its realm: "user@domain" and
// "REALM\user" both give "user".
std::string normalizedName(const char* name) {
  std::string s(name);
  size_t at = s.find('@');
  if (at != std::string::npos) s.erase(at);
  size_t slash = s.find('\\');
  if (slash != std::string::npos) s.erase(0, slash + 1);
  return s;
}

void logAuthError(const plat::Exception& e) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, e);
  vlog.error("Auth error: %s", full);
}

plat::String translated(const char* key) {
  return plat::String(loc::translate(key));
}

}  // namespace

class InteractiveTextVerifierRadius::Session : private RadiusClientCallback {
 public:
  // Raises plat::Exception for unusable settings.
  Session(RadiusLastServer* lastServer, kxauth::SConn* conn,
          InteractiveTextVerifierCallback* callback);
  ~Session() override;

  void respond(kxexpr::ExpressionSet& answers);

 private:
  enum State {
    ASK_USERNAME = 0,
    ASK_USERNAME_PASSWORD = 1,
    ASK_PASSWORD = 2,
    VERIFYING = 3,
    ASK_RESPONSE = 4,
    DONE = 5
  };

  void askUserName();
  void askPassword();
  void askResponse(const char* text);
  void verify(const char* password);

  void handleChallenge(const char* text) override;
  void handleResult(bool accepted, const char* text) override;
  void handleError(const plat::Exception& e) override;

  std::unique_ptr<kxauth::SSessionWithPerms> makeSession();

  kxauth::SConn* conn_;                        // not owned
  InteractiveTextVerifierCallback* callback_;  // not owned
  bool userNameAsked_ = false;
  plat::String userName_;  // null until known
  int state_ = ASK_USERNAME;
  std::unique_ptr<RadiusClient> client_;
};

InteractiveTextVerifierRadius::Session::Session(RadiusLastServer* lastServer, kxauth::SConn* conn,
                                                InteractiveTextVerifierCallback* callback)
    : conn_(conn), callback_(callback) {
  plat::StringList servers = serverEntries();
  if (servers.empty()) throw plat::Exception("RadiusServer parameter not configured");

  int protocol =
      protocolParam.getValue() == RadiusClient::kChap ? RadiusClient::kChap : RadiusClient::kPap;
  plat::String nasId = nasIdParam.getValueStr();
  const char* nas = nasId.empty() ? nullptr : nasId.str();

  plat::MBuf<unsigned char> stored;
  secretParam.getValue(stored);
  stored.setSecure(true);
  plat::String text;
  try {
    text = plat::deobfuscatePasswd(stored);
  } catch (plat::Exception&) {
    text = plat::String();
  }
  if (text.empty()) throw plat::Exception("RadiusSecret parameter invalid");
  plat::MBuf<unsigned char> secret(reinterpret_cast<const unsigned char*>(text.str()),
                                   text.length(), true);
  wipe(text);

  std::unique_ptr<io::IpInfo> bind;
  plat::String address = addressParam.getValueStr();
  if (!address.empty()) {
    try {
      bind = std::make_unique<io::IpInfo>(address.str(), 0);
    } catch (plat::Exception&) {
      throw plat::Exception("RadiusAddress parameter invalid");
    }
  } else if (!nas) {
    throw plat::Exception("RadiusAddress is mandatory if RadiusNasId is empty");
  }

  RadiusClientCallback* self = this;
  client_ = std::make_unique<RadiusClient>(lastServer, self, servers, protocol, nas, secret,
                                           std::move(bind), timeoutParam.getValue(),
                                           packetsParam.getValue(), intervalParam.getValue());
  // The client keeps its own wiping copy; ours goes now rather than at the
  // end of the constructor.
  secret = plat::MBuf<unsigned char>();

  kxauth::SSession* earlier = conn_->session();
  if (earlier && !earlier->name.empty()) {
    if (normalizeParam.getValue())
      userName_.assign(normalizedName(earlier->name.str()).c_str());
    else
      userName_ = earlier->name;
    plat::String prompt = promptParam.getValueStr();
    if (!prompt.empty()) {
      askPassword();
    } else {
      verify("");
    }
  } else {
    askUserName();
  }
}

InteractiveTextVerifierRadius::Session::~Session() {
  client_.reset();
  wipe(userName_);
}

void InteractiveTextVerifierRadius::Session::askUserName() {
  plat::String prompt = promptParam.getValueStr();
  UiElementList elements;
  elements.emplace_back(new UiEdit(plat::String("username"), plat::String(), plat::String(),
                                   translated("intText_radius_prompt_username"), true));
  if (!prompt.empty())
    elements.emplace_back(new UiEdit(plat::String("radius_password"), plat::String(),
                                     plat::String(), std::move(prompt), false));
  state_ = elements.size() > 1 ? ASK_USERNAME_PASSWORD : ASK_USERNAME;
  userNameAsked_ = true;
  callback_->prompt(elements, "username", false);
}

void InteractiveTextVerifierRadius::Session::askPassword() {
  UiElementList elements;
  elements.emplace_back(new UiEdit(plat::String("radius_password"), plat::String(), plat::String(),
                                   promptParam.getValueStr(), false));
  state_ = ASK_PASSWORD;
  callback_->prompt(elements, nullptr, false);
}

void InteractiveTextVerifierRadius::Session::askResponse(const char* text) {
  std::string challenge;
  for (const char* p = text ? text : ""; *p; p++) {
    if (p[0] == '\r' && p[1] == '\n') continue;  // the pair becomes its line feed
    challenge += *p;
  }
  size_t b = 0, e = challenge.size();
  while (b < e && isBlank(challenge[b]))
    b++;
  while (e > b && isBlank(challenge[e - 1]))
    e--;
  challenge = challenge.substr(b, e - b);

  UiElementList elements;
  bool multiLine = false;
  if (challenge.empty()) {
    elements.emplace_back(new UiEdit(plat::String("radius_response"), plat::String(),
                                     plat::String(), translated("intText_radius_prompt_challenge"),
                                     false));
  } else if (challenge.size() > 50 || challenge.find('\n') != std::string::npos) {
    multiLine = challenge.find('\n') != std::string::npos;
    elements.emplace_back(new UiMessage(plat::String("radius_challenge"), plat::String(),
                                        plat::String(), plat::String(challenge.c_str())));
    elements.emplace_back(new UiEdit(plat::String("radius_response"), plat::String(),
                                     plat::String(), plat::String(), false));
  } else {
    elements.emplace_back(new UiEdit(plat::String("radius_response"), plat::String(),
                                     plat::String(), plat::String(challenge.c_str()), false));
  }
  state_ = ASK_RESPONSE;
  callback_->prompt(elements, nullptr, multiLine);
}

void InteractiveTextVerifierRadius::Session::verify(const char* password) {
  state_ = VERIFYING;
  client_->start(userName_.str(), password);
}

void InteractiveTextVerifierRadius::Session::respond(kxexpr::ExpressionSet& answers) {
  auto answer = [&answers](const char* id) -> const char* {
    plat::SharedPtr<kxexpr::ExpressionType> v = answers.get(id);
    auto* s = dynamic_cast<kxexpr::ExpressionStr*>(v.get());
    if (!s) throw plat::Exception(plat::kFmt, "missing response '%s'", id);
    return s->value() ? s->value() : "";
  };
  switch (state_) {
    case ASK_USERNAME:
    case ASK_USERNAME_PASSWORD: {
      const char* typed = answer("username");
      // RADIUS has no empty User-Name, and an accepted empty name would
      // become an anonymous session: refuse without asking the server.
      if (!*typed) {
        state_ = DONE;
        kxauth::AuthFailure refusal(loc::translate("kxauth_bad_userpasswd"));
        callback_->result(nullptr, &refusal);
        return;
      }
      userName_.assign(typed);
      verify(state_ == ASK_USERNAME ? "" : answer("radius_password"));
      return;
    }
    case ASK_PASSWORD:
      verify(answer("radius_password"));
      return;
    case ASK_RESPONSE:
      verify(answer("radius_response"));
      return;
    default:
      PLAT_ASSERT(false);
  }
}

void InteractiveTextVerifierRadius::Session::handleChallenge(const char* text) {
  PLAT_ASSERT(state_ == VERIFYING);
  askResponse(text);
}

std::unique_ptr<kxauth::SSessionWithPerms> InteractiveTextVerifierRadius::Session::makeSession() {
  if (!nonSystemUserParam.getValue() && userNameAsked_)
    return std::make_unique<sysauth::UnixSession>(userName_.str(), "Radius");
  auto session = std::make_unique<kxauth::SSessionWithPerms>();
  // After an earlier method the session is merged into that one's, which
  // keeps its own user.
  if (nonSystemUserParam.getValue()) session->name = userName_;
  session->texts.emplace_back("Radius");
  session->permissions.parse("d");
  return session;
}

void InteractiveTextVerifierRadius::Session::handleResult(bool accepted, const char* text) {
  PLAT_ASSERT(state_ == VERIFYING);
  state_ = DONE;
  if (!accepted) {
    vlog.status("RADIUS server refused %s", userName_.str());
    kxauth::AuthFailure refusal(text && *text ? text : loc::translate("kxauth_bad_userpasswd"));
    callback_->result(nullptr, &refusal);
    return;
  }
  std::unique_ptr<kxauth::SSessionWithPerms> session;
  try {
    session = makeSession();
  } catch (plat::Exception& e) {
    logAuthError(e);
    conn_->authClose(kxauth::AuthError(loc::translate("kxauth_error_auth_error")));
    return;
  }
  vlog.status("RADIUS server accepted %s", userName_.str());
  callback_->result(std::move(session), nullptr);
}

void InteractiveTextVerifierRadius::Session::handleError(const plat::Exception& e) {
  PLAT_ASSERT(state_ == VERIFYING);
  state_ = DONE;
  logAuthError(e);
  if (dynamic_cast<const plat::TimedOut*>(&e))
    conn_->authClose(kxauth::AuthFailure(loc::translate("intText_radius_error_timedout")));
  else
    conn_->authClose(kxauth::AuthError(loc::translate("kxauth_error_auth_error")));
}

InteractiveTextVerifierRadius::InteractiveTextVerifierRadius() = default;

InteractiveTextVerifierRadius::~InteractiveTextVerifierRadius() {
  sessions_.clear();
}

void InteractiveTextVerifierRadius::begin(kxauth::SConn* conn,
                                          InteractiveTextVerifierCallback* callback) {
  PLAT_ASSERT_RAISE(!sessions_.count(conn));
  auto session = std::make_unique<Session>(&lastServer_, conn, callback);
  sessions_[conn] = std::move(session);
}

void InteractiveTextVerifierRadius::respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) {
  auto i = sessions_.find(conn);
  PLAT_ASSERT_RAISE(i != sessions_.end());
  i->second->respond(answers);
}

void InteractiveTextVerifierRadius::end(kxauth::SConn* conn) {
  sessions_.erase(conn);
}

void InteractiveTextVerifierRadius::setPromptDefault() {
  promptParam.setParam(loc::translate("intText_radius_prompt_password"), plat::kPriorityDefault);
}

plat::StringParameter& InteractiveTextVerifierRadius::serverParameter() {
  return serverParam;
}

plat::StringList InteractiveTextVerifierRadius::serverEntries() {
  plat::String value = serverParam.getValueStr();
  plat::StringList out;
  const char* p = value.str();
  while (true) {
    const char* end = strchr(p, ',');
    if (!end) end = p + strlen(p);
    const char* b = p;
    const char* e = end;
    while (b < e && isBlank(*b))
      b++;
    while (e > b && isBlank(e[-1]))
      e--;
    if (e > b) out.add(plat::String(b, int(e - b)).str());
    if (!*end) break;
    p = end + 1;
  }
  return out;
}

plat::BinaryParameter& InteractiveTextVerifierRadius::secretParameter() {
  return secretParam;
}

plat::StringParameter& InteractiveTextVerifierRadius::nasIdParameter() {
  return nasIdParam;
}

plat::StringParameter& InteractiveTextVerifierRadius::addressParameter() {
  return addressParam;
}

}  // namespace intText
