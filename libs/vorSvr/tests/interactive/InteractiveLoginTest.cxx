// Viewers log in with system accounts through a PAM dialogue: real PAM in
// the stand-in PAM program that lies beside this test program, service
// files of the test's own, a core of the real feature set over loopback and
// the generation-5 viewer answering every prompt of method 2.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "HotpCode.h"
#include "ItvViewer.h"
#include "Skip.h"
#include "intText/UiEdit.h"
#include "intText/UiMessage.h"
#include "os/ProgramPaths.h"
#include "os/UserInfo.h"
#include "plat/FileOps.h"
#include "svr/SConn.h"

namespace {

using intTextTest::ItvPrompt;
using intTextTest::ItvViewer;
using namespace vorsvrtest;

const char* const kModules = "/lib/x86_64-linux-gnu/security/";
const char* const kSecret = "3132333435363738393031323334353637383930";

bool hasModule(const char* name) {
  return access((std::string(kModules) + name).c_str(), R_OK) == 0;
}

std::string lower(std::string s) {
  for (char& c : s)
    c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The output of a command, without its last line break; empty on failure.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 256> buf;
    while (fgets(buf.data(), int(buf.size()), p))
      out += buf.data();
    if (pclose(p) != 0) return "";
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

// The PAM programs this process started that are still running.
int pamHelpersRunning() {
  int count = 0;
  DIR* d = opendir("/proc");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string pid, comm, state;
    long ppid = 0;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (ppid == getpid() && comm.find("pamhe") != std::string::npos && state != "Z") count++;
  }
  closedir(d);
  return count;
}

// What the viewer types: by the label of each entry.
struct Typed {
  std::string password;
  std::string code;
  std::string newPassword;
};

// How a dialogue ended, and what the viewer was shown on the way.
struct Outcome {
  std::string closed;  // the close type; empty: logged in
  std::string text;    // and the text the viewer was sent
  std::vector<std::string> labels;
  std::vector<std::string> messages;
  bool abandoned = false;
};

class InteractiveLogin : public CoreFixture {
 protected:
  void SetUp() override {
    for (const char* m :
         {"pam_exec.so", "pam_permit.so", "pam_deny.so", "pam_debug.so", "pam_echo.so"})
      if (!hasModule(m)) ZEL_SKIP_MISSING() << m << " of libpam-modules is not installed";
    if (!hasModule("pam_oath.so"))
      ZEL_SKIP_MISSING() << "pam_oath.so of libpam-oath is not installed";
    if (commandOutput("oathtool --hotp " + std::string(kSecret)).empty())
      ZEL_SKIP_MISSING() << "oathtool (package oathtool) is not installed";
    if (os::findProgram("zelpamhelper", false, false).isNull())
      FAIL() << "the stand-in PAM program is not beside the test program";
    if (geteuid() == 0) {
      const uid_t root = 0;
      try {
        plat::fileCheckPath(os::getExeDir().get(), std::span<const uid_t>(&root, 1));
      } catch (plat::Exception& e) {
        ZEL_SKIP_MISSING() << "the build tree lies below a folder that others may write, so as "
                              "root the PAM program beside it is refused: "
                           << e.what();
      }
    }
    self_ = os::userNameOf(geteuid(), "").str();
    pam_ = dir_.path() + "/pam";
    plat::mkDirs(pam_.c_str(), false);
    writeServices();
    setenv("ZEL_TEST_PAM_CONFDIR", pam_.c_str(), 1);
    setParam("Authentication", "InteractiveSystemAuth");
    setParam("Permissions", ":f");
    serverKey();
  }
  void TearDown() override {
    unsetenv("ZEL_TEST_PAM_CONFDIR");
    unsetParam("AuthTimeout");
  }

  void writeServices() {
    const std::string script = pam_ + "/check";
    std::ofstream(pam_ + "/accounts") << self_ << ":right one\n";
    std::ofstream(script) << "#!/bin/sh\npw=$(cat | tr -d '\\000')\n"
                             "while IFS= read -r line; do\n"
                             "  [ \"$line\" = \"$PAM_USER:$pw\" ] && exit 0\n"
                             "done < '"
                          << pam_ << "/accounts'\nexit 1\n";
    chmod(script.c_str(), 0700);
    // HOTP with counter 0 upwards: every accepted code moves it on.
    std::ofstream(pam_ + "/users.oath") << "HOTP " << self_ << " - " << kSecret << "\n";
    chmod((pam_ + "/users.oath").c_str(), 0600);
    // pam_exec fails a refused password as a system error: pam_deny makes
    // it the plain refusal that a password module gives.
    const std::string password =
        "auth [success=1 default=ignore] pam_exec.so quiet expose_authtok " + script +
        "\nauth requisite pam_deny.so\nauth required pam_permit.so\n";
    const std::string oath =
        "auth requisite pam_oath.so usersfile=" + pam_ + "/users.oath window=5 digits=6\n";
    const std::string permit = "account required pam_permit.so\n";
    std::ofstream(pam_ + "/zelitc.oath") << password << oath << permit;
    std::ofstream(pam_ + "/zelitc.echo")
        << "auth optional pam_echo.so Welcome to the test desktop\n"
        << password << permit;
    std::ofstream(pam_ + "/zelitc.deny") << "auth requisite pam_deny.so\n" << permit;
    std::ofstream(pam_ + "/zelitc.expired")
        << password << "account required pam_debug.so acct=acct_expired\n";
    std::ofstream(pam_ + "/zelitc.change")
        << password << "account required pam_debug.so acct=new_authtok_reqd\n"
        << "password required pam_permit.so\n";
  }

  // The next HOTP code.
  std::string nextCode() {
    return zeltest::hotpCode(kSecret, counter_++);
  }

  // One viewer through the dialogue under the service. abandonAfter: stop
  // answering after that many prompts (-1: never).
  Outcome login(const char* service, const std::string& user, const Typed& typed,
                int abandonAfter = -1) {
    setParam("PamApplicationName", service);
    Outcome out;
    std::unique_ptr<RfbTestClientV5> v = viewer({"secureTransport"});
    RfbTestClientV5::Offer offer;
    offer.suites = {0x0202};
    const size_t closedBefore = closes_.size();
    try {
      std::vector<RfbTestClientV5::Method> methods = v->authenticateUpToOffer(offer);
      bool offered = false;
      for (const auto& m : methods)
        offered = offered || m.number == 2;
      EXPECT_TRUE(offered) << "method 2 not offered";
      v->chooseMethod(2);
      ItvViewer itv(*v);
      ItvPrompt prompt;
      int prompts = 0;
      while (itv.readPrompt(prompt)) {
        if (prompts++ == abandonAfter) {
          out.abandoned = true;
          break;
        }
        std::vector<std::pair<std::string, std::string>> answers;
        for (const auto& e : prompt.elements) {
          if (auto* m = dynamic_cast<const intText::UiMessage*>(e.get())) {
            out.messages.push_back(m->text());
            continue;
          }
          auto* edit = dynamic_cast<const intText::UiEdit*>(e.get());
          if (!edit) continue;
          const std::string label = lower(edit->label());
          out.labels.push_back(edit->label());
          if (std::string(edit->id()) == "username")
            answers.emplace_back(edit->id(), user);
          else if (label.find("new") != std::string::npos)
            answers.emplace_back(edit->id(), typed.newPassword);
          else if (label.find("one-time") != std::string::npos ||
                   label.find("oath") != std::string::npos)
            answers.emplace_back(edit->id(), typed.code);
          else
            answers.emplace_back(edit->id(), typed.password);
        }
        itv.answerTexts(answers);
      }
      if (out.abandoned) {
        EXPECT_TRUE(runUntil([&] { return closes_.size() > closedBefore; }))
            << "the abandoned dialogue did not time out";
        out.closed = closes_.size() > closedBefore ? closes_.back() : "<open>";
        if (closes_.size() > closedBefore) out.text = closeTexts_.back();
        return out;
      }
      v->readAuthDone();
      RfbTestClient::ServerInit si = v->clientInit(true);
      EXPECT_EQ(si.width, kW);
    } catch (ClientError& e) {
      EXPECT_TRUE(runUntil([&] { return closes_.size() > closedBefore; })) << e.what();
      out.closed = closes_.size() > closedBefore ? closes_.back() : "<open>";
      if (closes_.size() > closedBefore) out.text = closeTexts_.back();
    }
    return out;
  }

  std::string self_;
  std::string pam_;
  int counter_ = 0;
};

TEST_F(InteractiveLogin, ThePamDialogueDecides) {
  struct Case {
    const char* what;
    const char* service;
    bool rightPassword;
    bool rightCode;
    const char* closed;  // the close type; empty: logged in
    const char* text;
  };
  const char* const kBad = "Either the username was not recognised, or the password was incorrect";
  const std::vector<Case> cases = {
      {"password and one-time code", "zelitc.oath", true, true, "", ""},
      {"a wrong one-time code", "zelitc.oath", true, false, "AuthFailure", kBad},
      {"a wrong password", "zelitc.oath", false, true, "AuthFailure", kBad},
      {"the next code after a login", "zelitc.oath", true, true, "", ""},
      {"a denying service", "zelitc.deny", true, true, "AuthFailure", kBad},
      {"an expired account", "zelitc.expired", true, true, "AuthDenied", "Account expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Typed typed;
    typed.password = c.rightPassword ? "right one" : "wrong one";
    typed.code = c.rightCode ? nextCode() : "000000";
    if (!c.rightPassword) counter_--;  // the code was never tried
    Outcome out = login(c.service, self_, typed);
    EXPECT_EQ(out.closed, c.closed);
    EXPECT_EQ(out.text, c.text);
    ASSERT_FALSE(out.labels.empty());
    EXPECT_EQ(out.labels.front(), "Username:");
  }
}

TEST_F(InteractiveLogin, MessagesOfPamReachTheViewer) {
  Typed typed;
  typed.password = "right one";
  Outcome out = login("zelitc.echo", self_, typed);
  EXPECT_EQ(out.closed, "");
  bool shown = false;
  for (const std::string& m : out.messages)
    shown = shown || m.find("Welcome to the test desktop") != std::string::npos;
  EXPECT_TRUE(shown);
}

TEST_F(InteractiveLogin, APasswordThatMustBeChanged) {
  Typed typed;
  typed.password = "right one";
  typed.newPassword = "a new one";
  Outcome out = login("zelitc.change", self_, typed);
  // The dialogue does not change passwords: it refuses with the account's
  // state, not as a wrong password.
  EXPECT_EQ(out.closed, "AuthDenied");
  EXPECT_EQ(out.text, "Password must be changed");
}

TEST_F(InteractiveLogin, AnAbandonedDialogueEndsAtTheTimeOutAndLeavesNoConversation) {
  setParam("AuthTimeout", "1");
  Typed typed;
  typed.password = "right one";
  typed.code = nextCode();
  // Abandoned at the code, while the PAM program holds the conversation.
  Outcome out = login("zelitc.oath", self_, typed, 2);
  EXPECT_TRUE(out.abandoned);
  EXPECT_NE(out.closed, "");
  EXPECT_TRUE(runUntil([] { return pamHelpersRunning() == 0; }));
  unsetParam("AuthTimeout");
  // The code was not used: it still logs in.
  Outcome next = login("zelitc.oath", self_, typed);
  EXPECT_EQ(next.closed, "");
}

}  // namespace
