/*
 * Runs one dialogue per connection as a state machine driven by Duo's replies and the viewer's
 * answers. Building a Session sends the preauth request; handleReply then grants, refuses or goes
 * to promptMethod. respond turns the viewer's answer into an auth request, whose reply ends the
 * dialogue or, after a text message, leads to a passcode prompt. The verifier's map owns the
 * sessions, and they share its HTTP client. A session holds its one outstanding request in
 * request_, and state_ says how the reply to it is to be read.
 */
#include "intText/svr/duo/InteractiveTextVerifierDuo.h"

#include <cstring>
#include <string>
#include <vector>

#include "http/NativeHttpClient.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "intText/svr/duo/DuoCredentials.h"
#include "intText/svr/duo/DuoReply.h"
#include "intText/svr/duo/duoMessages.h"
#include "intText/svr/duo/duoSigning.h"
#include "io/Io.h"
#include "io/IpInfo.h"
#include "io/endpointName.h"
#include "kxauth/AuthError.h"
#include "kxauth/AuthFailure.h"
#include "kxauth/SConn.h"
#include "kxauth/SSessionWithPerms.h"
#include "kxexpr/ExpressionSet.h"
#include "kxexpr/ExpressionType.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/Base64.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/TimerClock.h"
#include "ssl/SslConnFactory.h"

namespace intText {

namespace {

plat::LogSrc vlog("InteractiveTextVerifierDuo");

// Stands above the parameters because statics of one file are initialised from top to bottom: the
// texts are registered before the parameter that names one of them is built.
const int kTextsRegistered = (registerDuoMessages(), 0);

// The secret key is the URI's password, which the configuration's log lines
// leave out.
plat::StringParameter credentialsParam("DuoCredentials",
                                       plat::LocKey("intText_duo_credentials_param"), "", true,
                                       nullptr, "advPolicy,hideUrlPassword");

const char* const kDeviceChoices[] = {"AllDevices", "BestDevice", nullptr};
// The index of "AllDevices" in kDeviceChoices, so the two must change together.
constexpr int kAllDevices = 0;
plat::EnumParameter deviceChoiceParam(
    "DuoDeviceChoice",
    "Whether to list all methods for all devices (AllDevices), or the best device for each "
    "method (BestDevice)",
    "BestDevice", kDeviceChoices);

// The values index kFactors: kPhone is 2 and kFactors[2] is "phone". Reordering one without the
// other would send Duo the wrong factor.
enum Kind { kPush = 0, kSms = 1, kPhone = 2, kPasscode = 3 };
const char* const kFactors[] = {"push", "sms", "phone", "passcode"};
// Two minutes, as the reply to a push or a call waits for the user to act on the device.
constexpr int kPushPhoneTimeoutMs = 120000;
// Duo's replies are small JSON documents (a device list at most): a body
// beyond this is refused as it arrives, not gathered up to the HTTP limit.
constexpr int kMaxReplyBytes = 128 * 1024;

// The bytes are zeroed before the assignment lets go of the buffer; assigning alone could leave
// the text in freed memory.
void wipe(plat::String& s) {
  if (!s.empty()) plat::secureZero(s.buf(), size_t(s.length()));
  s = plat::String();
}

plat::String formatText(const char* key, const loc::FormatArg* args) {
  plat::String out;
  loc::format(out, loc::translate(key, nullptr, 0, true), args);
  return out;
}

// The header of Basic authorisation, made without unwiped copies of the
// key on the way.
void setBasicAuth(http::HttpRequest& request, const char* user, const std::string& password) {
  // The full size is reserved first, so that appending does not move the text and leave an unwiped
  // copy behind. A user of 20 bytes and a password of 40 need 20 + 1 + 40 = 61.
  std::string plain;
  plain.reserve(size_t(plat::strLen(user)) + 1 + password.size());
  plain.append(user).append(":").append(password);
  char* encoded = plat::base64Encode(int(plain.size()), plain.data());
  wipeText(plain);
  std::string value;
  // 6 is the length of "Basic " with its space; the exact reserve avoids a move here as well.
  value.reserve(6 + strlen(encoded));
  value.append("Basic ").append(encoded);
  // Must come before delete[], after which the bytes can no longer be reached.
  plat::secureZero(encoded, strlen(encoded));
  delete[] encoded;
  request.setHeader("Authorization", value.c_str());
  wipeText(value);
}

plat::String text(const char* key) {
  return plat::String(loc::translate(key));
}

}  // namespace

// The dialogue of one connection. The HTTP callbacks are inherited privately, so the verifier can
// only create a session, pass it answers and delete it.
class InteractiveTextVerifierDuo::Session : private http::HttpCallback {
 public:
  Session(http::NativeHttpClient* client, kxauth::SConn* conn,
          InteractiveTextVerifierCallback* callback);
  ~Session() override;

  void respond(kxexpr::ExpressionSet& answers);

 private:
  // PREAUTH leads to PROMPT_METHOD, PROMPT_CODE or DONE. An answer leads to AUTH, or to AUTH_SMS
  // when a text message was chosen; AUTH_SMS goes on to PROMPT_CODE, and from there a passcode
  // goes through AUTH to DONE. An error in a request or its reply also ends in DONE.
  enum State { PREAUTH = 0, PROMPT_METHOD = 1, AUTH = 2, AUTH_SMS = 3, PROMPT_CODE = 4, DONE = 5 };

  void readCredentials();
  void readClientAddress();
  void preauth();
  // Sends the auth request; next: the state while it is out.
  void auth(int kind, const std::string* device, const char* passcode, int next);
  void signedRequest(const char* method, const char* path, DuoParams& params);

  bool statusReceived(http::HttpRequest* request, int status) override;
  void requestComplete(http::HttpRequest* request) override;
  void requestFailed(http::HttpRequest* request, const plat::Exception& e) override;

  void handleReply();
  void handleFailure(const plat::Exception& e);
  // Each ends with the call to the method, after which the session may be
  // gone (the method may end the dialogue from inside the call).
  void finish(const char* refusalKey);
  void reportError(const plat::Exception& e);
  void promptMethod(const DuoReply* reply);

  void addMethods(const std::vector<const DuoDevice*>& devices);
  const DuoDevice* findDevice(const std::vector<const DuoDevice*>& devices, const char* capability);

  http::NativeHttpClient* client_;             // not owned; the verifier's
  kxauth::SConn* conn_;                        // not owned
  InteractiveTextVerifierCallback* callback_;  // not owned
  std::string user_;
  std::string clientAddress_;  // empty when unknown
  DuoCredentials credentials_;
  int state_ = PREAUTH;
  std::unique_ptr<http::HttpRequest> request_;
  // One entry per option of the method choice, index for index.
  std::vector<int> kinds_;
  std::vector<std::string> devices_;  // empty for none
  // Labels of the device methods alone. promptMethod adds the passcode option to a copy, so this
  // list is then one shorter than kinds_.
  UiOptions labels_;
  // Hints about the next text message code, one sentence per device, joined by spaces.
  std::string nextCode_;
};

InteractiveTextVerifierDuo::Session::Session(http::NativeHttpClient* client, kxauth::SConn* conn,
                                             InteractiveTextVerifierCallback* callback)
    : client_(client), conn_(conn), callback_(callback) {
  // Duo is asked about the name the earlier method established, so without one there is nobody to
  // check and the constructor raises before anything is sent.
  kxauth::SSession* earlier = conn->session();
  if (!earlier || earlier->name.empty())
    throw plat::Exception(
        "Duo authentication must be used after a primary authenticator which provides the Duo "
        "username");
  user_ = earlier->name.str();
  readCredentials();
  readClientAddress();
  preauth();
}

InteractiveTextVerifierDuo::Session::~Session() {
  // The request goes while the whole session still exists. Left to member order, kinds_, devices_,
  // labels_ and nextCode_ would be destroyed before it.
  request_.reset();
}

void InteractiveTextVerifierDuo::Session::readCredentials() {
  plat::String value = credentialsParam.getValueStr();
  bool usable = credentials_.read(value.str());
  // Wiped before the result is tested, so the raise below does not leave the parameter's text with
  // the secret key behind.
  wipe(value);
  if (!usable) throw plat::Exception("DuoCredentials parameter not configured correctly");
}

void InteractiveTextVerifierDuo::Session::readClientAddress() {
  io::Io* io = conn_->io();
  // The address stays empty, and the requests then leave out ipaddr.
  if (!io) return;
  try {
    plat::String endpoint = io->resolvedPeerEndpoint();
    plat::String host;
    int port = 0;
    io::parseEndpoint(endpoint.str(), host, &port, -1, 0);
    io::IpInfo address(host.str(), port);
    clientAddress_ = io::stripBrackets(address.getHostStr()).str();
  } catch (plat::Exception&) {
    // An address that cannot be worked out does not stop the login; the parameter is optional in
    // both requests.
    clientAddress_.clear();
  }
}

void InteractiveTextVerifierDuo::Session::preauth() {
  DuoParams params;
  params["username"] = user_;
  if (!clientAddress_.empty()) params["ipaddr"] = clientAddress_;
  signedRequest("POST", "/auth/v2/preauth", params);
  // Set before start, because handleReply chooses its case by state_.
  state_ = PREAUTH;
  request_->start(this);
}

// Builds and sends the auth request for one factor. device may be null or empty and is then left
// out; a passcode is sent without a device, as it is typed in and not delivered to one. The caller
// chooses next, since the reply to a text message leads to another prompt while the other replies
// decide the login.
void InteractiveTextVerifierDuo::Session::auth(int kind, const std::string* device,
                                               const char* passcode, int next) {
  DuoParams params;
  params["username"] = user_;
  if (!clientAddress_.empty()) params["ipaddr"] = clientAddress_;
  params["factor"] = kFactors[kind];
  if (device && !device->empty() && kind != kPasscode) params["device"] = *device;
  if (kind == kPush) params["type"] = loc::translate("intText_duo_push_app_prompt");
  if (kind == kPasscode) params["passcode"] = passcode ? passcode : "";
  signedRequest("POST", "/auth/v2/auth", params);
  // Must follow signedRequest, which replaces request_, and come before start.
  if (kind == kPush || kind == kPhone) request_->setTimeout(kPushPhoneTimeoutMs);
  state_ = next;
  request_->start(this);
}

// Makes request_ ready to start, but does not start it. The signature covers the date, method,
// host, path and body, so the Date header and the body sent must be the very texts that were
// signed. The signature, keyed with the secret key, becomes the Basic password with the
// integration key as user; the secret key itself is not sent. On return the values in params have
// been wiped, so the caller cannot use them again.
void InteractiveTextVerifierDuo::Session::signedRequest(const char* method, const char* path,
                                                        DuoParams& params) {
  std::string url = "https://" + credentials_.host + path;
  std::string date = duoDate(plat::TimerClock::wall());
  request_.reset();
  request_ = client_->newRequest(method, url.c_str());
  request_->setMaxBodySize(kMaxReplyBytes);
  std::string body = duoParameterText(params);
  // One of the values may be the passcode.
  for (auto& p : params)
    wipeText(p.second);
  plat::MBuf<unsigned char> bytes(reinterpret_cast<const unsigned char*>(body.data()),
                                  int(body.size()), true);
  request_->setBody("application/x-www-form-urlencoded", bytes);
  request_->setHeader("Date", date.c_str());
  std::string canonical = duoCanonicalText(date, method, credentials_.host, path, body);
  wipeText(body);
  std::string signature = duoSignature(credentials_.secretKey.str(), canonical);
  wipeText(canonical);
  setBasicAuth(*request_, credentials_.integrationKey.str(), signature);
  wipeText(signature);
}

// Statuses from 400 to 499 are let through because their bodies carry Duo's failure message, which
// readDuoReply turns into an exception. Others, such as 302 or 500, give false.
bool InteractiveTextVerifierDuo::Session::statusReceived(http::HttpRequest*, int status) {
  return status == 200 || (status >= 400 && status <= 499);
}

void InteractiveTextVerifierDuo::Session::requestComplete(http::HttpRequest*) {
  handleReply();
}

void InteractiveTextVerifierDuo::Session::requestFailed(http::HttpRequest*,
                                                        const plat::Exception& e) {
  handleFailure(e);
}

void InteractiveTextVerifierDuo::Session::handleReply() {
  // Deleted once handled, whatever becomes of the session meanwhile.
  std::unique_ptr<http::HttpRequest> request = std::move(request_);
  DuoReply reply;
  try {
    http::HttpBody body = request->responseBody();
    static const unsigned char kNothing = 0;
    // A reply without a body is read as zero bytes at a valid address, not as a null pointer.
    const unsigned char* bytes = body ? body->data() : &kNothing;
    int length = body ? body->length() : 0;
    reply = readDuoReply(request->status(), bytes, length,
                         request->responseHeaders().get("Content-Type"));
  } catch (plat::Exception& e) {
    reportError(e);
    return;
  }
  // Both pointers lead into the local reply or to a literal, so they do not depend on the session.
  const char* status = reply.statusMessage.c_str();
  const char* result = reply.hasResult ? reply.result.c_str() : "";
  switch (state_) {
    case PREAUTH:
      // Only "allow" grants and only "auth" goes on. A missing result or an unknown one, such as
      // "deny", falls to the last branch and refuses.
      if (reply.hasResult && reply.result == "allow") {
        vlog.status("Granting access to %s, Duo does not require authentication ('%s')",
                    user_.c_str(), status);
        finish(nullptr);
      } else if (reply.hasResult && reply.result == "auth") {
        promptMethod(&reply);
      } else if (reply.hasResult && reply.result == "enroll") {
        vlog.status("Denying access to %s, %s ('%s')", user_.c_str(), "Duo enrollment required",
                    status);
        finish("intText_duo_enroll");
      } else {
        vlog.status("Denying access to %s, %s ('%s')", user_.c_str(), "Duo denies access", status);
        finish("intText_duo_denied");
      }
      return;
    case AUTH:
      // A reply without a result was turned into "" above, so it refuses here like any text other
      // than "allow".
      if (strcmp(result, "allow") == 0) {
        vlog.status("Granting access to %s, Duo permits access ('%s')", user_.c_str(), status);
        finish(nullptr);
      } else {
        vlog.status("Denying access to %s, Duo denies access ('%s')", user_.c_str(), status);
        finish("intText_duo_bad");
      }
      return;
    case AUTH_SMS:
      // The text message carries the passcode; ask for it whatever Duo said.
      promptMethod(nullptr);
      return;
    // No request is out in the remaining states, so a reply there is treated as an error and
    // refuses.
    default:
      reportError(plat::AssertionFail("false", __FILE__, __LINE__));
      return;
  }
}

void InteractiveTextVerifierDuo::Session::handleFailure(const plat::Exception& e) {
  std::unique_ptr<http::HttpRequest> request = std::move(request_);
  reportError(e);
}

// A null key grants and any other key refuses with its translated text. The state is set before
// the callback, as no member may be touched after it. The refusal lives on the stack and is valid
// only during the call.
void InteractiveTextVerifierDuo::Session::finish(const char* refusalKey) {
  state_ = DONE;
  if (!refusalKey) {
    auto session = std::make_unique<kxauth::SSessionWithPerms>();
    session->texts.emplace_back("Duo");
    session->permissions.parse("f");
    callback_->result(std::move(session), nullptr);
    return;
  }
  kxauth::AuthFailure refusal(loc::translate(refusalKey));
  callback_->result(nullptr, &refusal);
}

// The viewer gets a general text, while the full message goes to the log. Used for failed requests
// and for replies that could not be read, both of which refuse.
void InteractiveTextVerifierDuo::Session::reportError(const plat::Exception& e) {
  char full[plat::Exception::kMessageSize];
  plat::Exception::formatFull(full, e);
  vlog.error("Auth error: %s", full);
  state_ = DONE;
  kxauth::AuthError refusal(loc::translate("kxauth_error_auth_error"));
  callback_->result(nullptr, &refusal);
}

// Returns the first device, in the given order, that has the capability, or null. As a side
// effect, a search for "sms" adds the found device's next-code hint to nextCode_, so searching
// twice would repeat the hint.
const DuoDevice* InteractiveTextVerifierDuo::Session::findDevice(
    const std::vector<const DuoDevice*>& devices, const char* capability) {
  for (const DuoDevice* d : devices) {
    if (!d->can(capability)) continue;
    if (strcmp(capability, "sms") == 0 && !d->smsNextcode.empty()) {
      // The code is built first because display links to it: display fills %1$S of the message and
      // the code %2$S.
      loc::FormatArg code(d->smsNextcode.c_str());
      loc::FormatArg display(d->display.c_str(), &code);
      plat::String line = formatText("intText_duo_next_sms_code", &display);
      if (!nextCode_.empty()) nextCode_ += " ";
      nextCode_ += line.str();
    }
    return d;
  }
  return nullptr;
}

// Adds at most one option per method, in the order push, sms, phone. With device A offering push
// and sms, and B offering push and phone, a call with both gives push to A, sms to A and phone to
// B. One call for each device instead lists push and sms for A, then push and phone for B. The
// three lists grow together, so that one index fits them all.
void InteractiveTextVerifierDuo::Session::addMethods(const std::vector<const DuoDevice*>& devices) {
  struct Method {
    const char* capability;
    int kind;
    const char* label;
  };
  static const Method kMethods[] = {{"push", kPush, "intText_duo_desc_push"},
                                    {"sms", kSms, "intText_duo_desc_sms"},
                                    {"phone", kPhone, "intText_duo_desc_phone"}};
  for (const Method& m : kMethods) {
    const DuoDevice* d = findDevice(devices, m.capability);
    if (!d) continue;
    loc::FormatArg display(d->display.c_str());
    labels_.push_back(formatText(m.label, &display));
    kinds_.push_back(m.kind);
    devices_.push_back(d->id);
  }
}

// Offers the methods found in reply, or just a passcode field when there are none. A null reply,
// as after a text message, takes the second way. The lists are cleared first because this can run
// twice in a dialogue, and old entries would shift the indexes.
void InteractiveTextVerifierDuo::Session::promptMethod(const DuoReply* reply) {
  kinds_.clear();
  devices_.clear();
  labels_.clear();
  nextCode_.clear();
  // The pointers lead into reply and hold only during this call, which is why addMethods copies
  // the ids.
  std::vector<const DuoDevice*> all;
  if (reply && reply->hasDevices)
    for (const DuoDevice& d : reply->devices)
      all.push_back(&d);
  if (deviceChoiceParam.getValue() == kAllDevices) {
    for (const DuoDevice* d : all)
      addMethods({d});
  } else {
    addMethods(all);
  }

  UiElementList elements;
  std::string expression;
  if (kinds_.empty()) {
    // state_ still tells where the dialogue came from, so it must be read before it is overwritten
    // below.
    const char* label =
        state_ == AUTH_SMS ? "intText_duo_prompt_passcode" : "intText_duo_prompt_duo_passcode";
    elements.emplace_back(new UiEdit(plat::String("passcode"), plat::String(), plat::String(),
                                     text(label), true));
    if (!nextCode_.empty())
      elements.emplace_back(new UiMessage(plat::String("nextCode"), plat::String(), plat::String(),
                                          plat::String(nextCode_.c_str())));
    expression = "passcode";
    state_ = PROMPT_CODE;
  } else {
    UiOptions options = labels_;
    // The passcode comes last, and the empty device beside it keeps devices_ in step with kinds_.
    kinds_.push_back(kPasscode);
    devices_.emplace_back();
    options.push_back(text("intText_duo_desc_passcode"));
    // The index of the passcode option: three device methods make four options, so n is 3. The
    // hint and the passcode field then apply under "choice=3", and the expression
    // "!(choice=3)|passcode" asks for a passcode only with that choice.
    int n = int(options.size()) - 1;
    std::string applies = "choice=" + std::to_string(n);
    elements.emplace_back(new UiChoice(plat::String("choice"), plat::String(), plat::String(),
                                       text("intText_duo_prompt_choose_duo_method"),
                                       std::move(options), false, 0));
    if (!nextCode_.empty())
      elements.emplace_back(new UiMessage(plat::String("nextCode"), plat::String(applies.c_str()),
                                          plat::String(), plat::String(nextCode_.c_str())));
    elements.emplace_back(new UiEdit(plat::String("passcode"), plat::String(applies.c_str()),
                                     plat::String(), text("intText_duo_prompt_passcode"), true));
    expression = "!(choice=" + std::to_string(n) + ")|passcode";
    state_ = PROMPT_METHOD;
  }
  // Comes after state_ is set, since respond accepts answers only in the two prompt states.
  callback_->prompt(elements, expression.c_str(), false);
}

void InteractiveTextVerifierDuo::Session::respond(kxexpr::ExpressionSet& answers) {
  PLAT_ASSERT_RAISE(state_ == PROMPT_METHOD || state_ == PROMPT_CODE);
  // Called only where a passcode is needed, so choosing a push does not fail for lack of one.
  auto passcode = [&answers]() -> const char* {
    plat::SharedPtr<kxexpr::ExpressionType> v = answers.get("passcode");
    auto* s = dynamic_cast<kxexpr::ExpressionStr*>(v.get());
    if (!s) throw plat::Exception("missing passcode");
    return s->value();
  };
  if (state_ == PROMPT_CODE) {
    auth(kPasscode, nullptr, passcode(), AUTH);
    return;
  }
  plat::SharedPtr<kxexpr::ExpressionType> choice = answers.get("choice");
  if (!choice || choice->type() != kxexpr::ExpressionType::kNum)
    throw plat::Exception("missing method choice");
  int n = choice->toNumber();
  // The number comes from the viewer and indexes both lists below; with four entries, 0 to 3 are
  // accepted.
  if (n < 0 || n >= int(kinds_.size())) throw plat::Exception("method choice out of range");
  int kind = kinds_[size_t(n)];
  if (kind == kPasscode) {
    auth(kPasscode, nullptr, passcode(), AUTH);
    return;
  }
  std::string device = devices_[size_t(n)];
  auth(kind, &device, nullptr, kind == kSms ? AUTH_SMS : AUTH);
}

InteractiveTextVerifierDuo::InteractiveTextVerifierDuo(ssl::SslCertLookup* trusted)
    : client_(ssl::SslConnFactory::createDefault(trusted)) {}

InteractiveTextVerifierDuo::~InteractiveTextVerifierDuo() {
  sessions_.clear();
  client_.reset();
}

void InteractiveTextVerifierDuo::begin(kxauth::SConn* conn,
                                       InteractiveTextVerifierCallback* callback) {
  // A connection has one session at a time; a second begin without an end raises.
  PLAT_ASSERT_RAISE(!sessions_.count(conn));
  auto session = std::make_unique<Session>(client_.get(), conn, callback);
  // Stored only once the constructor has succeeded, so a raise leaves the map as it was.
  sessions_[conn] = std::move(session);
}

void InteractiveTextVerifierDuo::respond(kxauth::SConn* conn, kxexpr::ExpressionSet& answers) {
  auto i = sessions_.find(conn);
  PLAT_ASSERT_RAISE(i != sessions_.end());
  i->second->respond(answers);
}

// Deletes the session and with it any request still out. A connection without a session is left
// alone, so a repeated call does no harm.
void InteractiveTextVerifierDuo::end(kxauth::SConn* conn) {
  sessions_.erase(conn);
}

}  // namespace intText
