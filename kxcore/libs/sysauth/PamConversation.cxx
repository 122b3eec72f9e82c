#include "sysauth/PamConversation.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "kxauth/AuthDenied.h"
#include "loc/Localize.h"
#include "plat/DynFn.h"
#include "plat/LogSrc.h"
#include "sysauth/sysauthMessages.h"

namespace sysauth {

namespace {

const int kRegistered = registerMessages();

plat::LogSrc vlog("PamConversation");

constexpr const char* kLibs = "pam[0,1],pam";

// Bound on first use; a missing library leaves a binding empty. Never
// destroyed: a check on a worker thread may still run while the process
// exits.
auto& pamStart() {
  static auto* fn =
      new plat::DynFnBinding<int(const char*, const char*, const struct pam_conv*, pam_handle_t**)>(
          kLibs, "pam_start");
  return *fn;
}
auto& pamStartConfdir() {
  static auto* fn =
      new plat::DynFnBinding<int(const char*, const char*, const struct pam_conv*, const char*,
                                 pam_handle_t**)>(kLibs, "pam_start_confdir");
  return *fn;
}
auto& pamEnd() {
  static auto* fn = new plat::DynFnBinding<int(pam_handle_t*, int)>(kLibs, "pam_end");
  return *fn;
}
auto& pamAuthenticate() {
  static auto* fn = new plat::DynFnBinding<int(pam_handle_t*, int)>(kLibs, "pam_authenticate");
  return *fn;
}
auto& pamAcctMgmt() {
  static auto* fn = new plat::DynFnBinding<int(pam_handle_t*, int)>(kLibs, "pam_acct_mgmt");
  return *fn;
}
auto& pamStrerror() {
  static auto* fn = new plat::DynFnBinding<const char*(pam_handle_t*, int)>(kLibs, "pam_strerror");
  return *fn;
}
auto& pamGetItem() {
  static auto* fn =
      new plat::DynFnBinding<int(const pam_handle_t*, int, const void**)>(kLibs, "pam_get_item");
  return *fn;
}

const char* strerror(pam_handle_t* handle, int result) {
  const char* text = nullptr;
  if (auto* f = pamStrerror().get()) text = f(handle, result);
  return text ? text : "unknown error";
}

// The conversation state of the thread's transaction: PAM gives the
// conversation function no safe way to reach it, and calls it on the
// thread that runs the transaction.
thread_local PamConversationCallback* gCallback = nullptr;
thread_local bool gDeclined = false;
thread_local std::exception_ptr gPending;

std::string& confDir() {
  // Never destroyed, as the bindings.
  static auto* dir = new std::string;
  return *dir;
}

void wipe(std::string& s) {
  if (!s.empty()) explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string trim(const char* text) {
  if (!text) return {};
  const char* ws = " \t\r\n";
  const char* b = text + strspn(text, ws);
  const char* e = b + strlen(b);
  while (e > b && strchr(ws, e[-1]))
    e--;
  return std::string(b, e);
}

void resetState(PamConversationCallback* callback) {
  gDeclined = false;
  gPending = nullptr;
  gCallback = callback;
}

}  // namespace

PamPrompt::~PamPrompt() {
  wipe(answer);
}

PamSingleConversationCallback::PamSingleConversationCallback(const char* password)
    : password_(password ? password : "") {}

PamSingleConversationCallback::~PamSingleConversationCallback() {
  wipe(password_);
}

bool PamSingleConversationCallback::answer(std::vector<PamPrompt>& prompts) {
  for (PamPrompt& p : prompts) {
    if (p.kind == PamPrompt::kInfo) continue;
    if (handedOut_)
      throw plat::Exception(
          "PAM failed due to too many requests for data; please reconfigure PAM to only request "
          "a single password, or use the 'interactive' authentication mechanism.");
    p.answer = password_;
    wipe(password_);
    handedOut_ = true;
  }
  return true;
}

void setPamConfDir(const char* dir) {
  confDir() = dir ? dir : "";
}

PamConversation::PamConversation(const char* service, const char* user)
    : conv_{&PamConversation::converse, nullptr}, user_(user ? user : "") {
  (void)kRegistered;
  std::string missing;
  if (!pamStart().get()) missing += "pam_start";
  if (!pamEnd().get()) missing += missing.empty() ? "pam_end" : ", pam_end";
  if (!pamAuthenticate().get())
    missing += missing.empty() ? "pam_authenticate" : ", pam_authenticate";
  if (!missing.empty()) throw UserPasswdCheck::NotAvailable((missing + " not found").c_str());
  if (!service || strchr(service, '/') || service[0] == '.')
    throw plat::Exception("Invalid PAM application name");
  int result;
  if (!confDir().empty())
    result =
        pamStartConfdir().require()(service, user_.c_str(), &conv_, confDir().c_str(), &handle_);
  else
    result = pamStart().get()(service, user_.c_str(), &conv_, &handle_);
  if (result != PAM_SUCCESS) {
    handle_ = nullptr;
    throw plat::Exception(plat::kFmt, "pam_start failed: %s (%d)", strerror(nullptr, result),
                          result);
  }
}

PamConversation::~PamConversation() {
  if (handle_) pamEnd().get()(handle_, lastResult_);
  wipe(user_);
}

bool PamConversation::authenticate(PamConversationCallback* callback, bool accountCheck) {
  resetState(callback);
  int result = pamAuthenticate().get()(handle_, 0);
  lastResult_ = result;
  gCallback = nullptr;
  const char* rules = "auth";
  if (result == PAM_SUCCESS && accountCheck) {
    if (auto* f = pamAcctMgmt().get()) {
      result = f(handle_, 0);
      lastResult_ = result;
      rules = "account";
    } else {
      vlog.status("Skipping PAM 'account' rules (pam_acct_mgmt not found)");
    }
  }
  return checkResult(result, rules);
}

bool PamConversation::accountCheck() {
  resetState(nullptr);
  lastResult_ = 0;
  int result = PAM_SUCCESS;
  if (auto* f = pamAcctMgmt().get()) {
    result = f(handle_, 0);
    lastResult_ = result;
  } else {
    vlog.status("Skipping PAM 'account' rules (pam_acct_mgmt not found)");
  }
  if (!checkResult(result, "account"))
    throw kxauth::AuthDenied(loc::translate("sysauth_auth_account_error_general"));
  return true;
}

std::string PamConversation::getUser() {
  if (auto* f = pamGetItem().get()) {
    const void* item = nullptr;
    int result = f(handle_, PAM_USER, &item);
    if (result == PAM_SUCCESS) {
      if (item) return static_cast<const char*>(item);
    } else {
      lastResult_ = result;
      vlog.error("pam_get_item(PAM_USER) failed: %s (%d)", strerror(handle_, result), result);
    }
  }
  return user_;
}

bool PamConversation::checkResult(int result, const char* rules) {
  if (result == PAM_SUCCESS) return true;
  if (result == PAM_CONV_ERR) {
    if (gDeclined) return false;
    if (gPending) {
      std::exception_ptr pending = gPending;
      gPending = nullptr;
      std::rethrow_exception(pending);
    }
  }
  plat::Exception failure(plat::kFmt, "Failed PAM '%s' rules: %s (%d)", rules,
                          strerror(handle_, result), result);
  vlog.status("%s", failure.message());
  switch (result) {
    case PAM_PERM_DENIED:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
      return false;
    case PAM_ACCT_EXPIRED:
      throw kxauth::AuthDenied(loc::translate("sysauth_auth_account_expired"));
    case PAM_NEW_AUTHTOK_REQD:
      throw kxauth::AuthDenied(loc::translate("sysauth_auth_password_change_required"));
    default:
      throw failure;
  }
}

int PamConversation::converse(int count, const struct pam_message** messages,
                              struct pam_response** responses, void*) {
  if (count <= 0 || !messages || !responses) {
    if (responses) *responses = nullptr;
    return count <= 0 ? PAM_SUCCESS : PAM_CONV_ERR;
  }
  *responses = nullptr;
  // Nothing may leave this function as an exception: PAM is C.
  try {
    std::vector<PamPrompt> prompts;
    std::string errors;
    for (int i = 0; i < count; i++) {
      const struct pam_message* m = messages[i];
      if (!m) continue;
      std::string text = trim(m->msg);
      switch (m->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
          prompts.emplace_back(PamPrompt::kEchoOff, std::move(text), i);
          break;
        case PAM_PROMPT_ECHO_ON:
          prompts.emplace_back(PamPrompt::kEchoOn, std::move(text), i);
          break;
        case PAM_ERROR_MSG:
          vlog.debug("PAM error: %s", text.c_str());
          if (!errors.empty()) errors += "; ";
          errors += text;
          break;
        case PAM_TEXT_INFO:
          vlog.debug("PAM info: %s", text.c_str());
          if (!text.empty()) prompts.emplace_back(PamPrompt::kInfo, std::move(text), i);
          break;
        default:
          break;
      }
    }
    if (!errors.empty()) {
      gPending = std::make_exception_ptr(
          plat::Exception(plat::kFmt, "PAM error during conversation: %s", errors.c_str()));
      return PAM_CONV_ERR;
    }
    bool asks = false;
    for (const PamPrompt& p : prompts)
      if (p.kind != PamPrompt::kInfo) asks = true;
    if (prompts.empty() || (!gCallback && !asks)) {
      *responses = static_cast<struct pam_response*>(
          calloc(static_cast<size_t>(count), sizeof(**responses)));
      return *responses ? PAM_SUCCESS : PAM_BUF_ERR;
    }
    if (!gCallback) {
      gPending = std::make_exception_ptr(plat::Exception(
          "PAM failed due to unexpected request for data; please reconfigure PAM so that it only "
          "prompts for data during the 'auth' phase."));
      return PAM_CONV_ERR;
    }
    if (!gCallback->answer(prompts)) {
      gDeclined = true;
      return PAM_CONV_ERR;
    }
    auto* out = static_cast<struct pam_response*>(
        calloc(static_cast<size_t>(count), sizeof(struct pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (const PamPrompt& p : prompts) {
      if (p.kind == PamPrompt::kInfo) continue;
      out[p.index].resp = strdup(p.answer.c_str());
      if (!out[p.index].resp) {
        for (int i = 0; i < count; i++)
          if (out[i].resp) {
            explicit_bzero(out[i].resp, strlen(out[i].resp));
            free(out[i].resp);
          }
        free(out);
        return PAM_BUF_ERR;
      }
    }
    *responses = out;
    return PAM_SUCCESS;
  } catch (const plat::Exception&) {
    gPending = std::current_exception();
  } catch (...) {
    gPending = std::make_exception_ptr(plat::Exception("PAM conversation failed"));
  }
  return PAM_CONV_ERR;
}

}  // namespace sysauth
