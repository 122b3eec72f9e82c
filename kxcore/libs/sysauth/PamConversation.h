#pragma once

// One PAM transaction. libpam is bound at run time, so a host without it
// still runs and only the system-account checks report themselves missing.

#include <string>
#include <vector>

#include <security/pam_appl.h>

#include "sysauth/UserPasswdCheck.h"

namespace sysauth {

// One item of a PAM request handed to a callback.
struct PamPrompt {
  enum Kind { kEchoOff = 0, kEchoOn = 1, kInfo = 2 };
  PamPrompt(int kind, std::string text, int index)
      : kind(kind), text(std::move(text)), index(index) {}
  PamPrompt(PamPrompt&& other) noexcept = default;
  PamPrompt& operator=(PamPrompt&& other) noexcept = default;
  ~PamPrompt();
  int kind;
  std::string text;    // trimmed of blanks, tabs, CR and LF at both ends
  int index;           // position of the message in PAM's request
  std::string answer;  // wiped when freed
};

class PamConversationCallback {
 public:
  virtual ~PamConversationCallback() = default;
  // True when every prompt has been answered, false to decline; may raise
  // a plat::Exception, which the transaction raises again.
  virtual bool answer(std::vector<PamPrompt>& prompts) = 0;
};

// Answers the first prompt of the transaction with the password; a second
// prompt is a PAM setup this check cannot serve.
class PamSingleConversationCallback : public PamConversationCallback {
 public:
  explicit PamSingleConversationCallback(const char* password);
  ~PamSingleConversationCallback() override;
  bool answer(std::vector<PamPrompt>& prompts) override;

 private:
  std::string password_;  // wiped when freed
  bool handedOut_ = false;
};

// Owns one handle from pam_start to pam_end. One transaction at a time
// per thread (the conversation state is the thread's); transactions on
// different threads run side by side.
class PamConversation {
 public:
  // UserPasswdCheck::NotAvailable when libpam or pam_start, pam_end or pam_authenticate
  // is missing; "Invalid PAM application name" for a service name that
  // could name a file outside the PAM directory.
  PamConversation(const char* service, const char* user);
  ~PamConversation();
  PamConversation(const PamConversation&) = delete;
  PamConversation& operator=(const PamConversation&) = delete;

  // The 'auth' rules with callback, then the 'account' rules when
  // accountCheck. True: accepted; false: refused; expired accounts and
  // required password changes raise kxauth::AuthDenied.
  bool authenticate(PamConversationCallback* callback, bool accountCheck);
  // The 'account' rules alone: true, or kxauth::AuthDenied.
  bool accountCheck();
  // The user name PAM holds now (a module may map it).
  std::string getUser();

  // PAM result -> outcome: see authenticate.
  bool checkResult(int result, const char* rules);

  static int converse(int count, const struct pam_message** messages,
                      struct pam_response** responses, void* appData);

 private:
  struct pam_conv conv_;
  pam_handle_t* handle_ = nullptr;
  int lastResult_ = 0;
  std::string user_;
};

// Where service files are read from instead of the system's PAM directory
// (pam_start_confdir); empty: the system's. For tests.
void setPamConfDir(const char* dir);

}  // namespace sysauth
