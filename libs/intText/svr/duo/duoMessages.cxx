#include "intText/svr/duo/duoMessages.h"

#include <atomic>

#include "kxauth/kxauthMessages.h"
#include "loc/Localize.h"

namespace intText {

namespace {

struct Text {
  const char* key;
  const char* en;
};

// clang-format off
const Text kTexts[] = {
  {"intText_duo_bad", "Duo authentication failed"},
  {"intText_duo_credentials_param",
   "Configuration for the Duo authentication API, a URI of the form "
   "https://<integration-key>:<secret-key>@<api-hostname>"},
  {"intText_duo_denied", "Duo authentication was denied"},
  {"intText_duo_desc_passcode", "Enter passcode"},
  {"intText_duo_desc_phone", "Call me at %S"},
  {"intText_duo_desc_push", "Duo Push to %S"},
  {"intText_duo_desc_sms", "Text me at %S"},
  {"intText_duo_enroll", "Duo authentication was denied; please enroll to use Duo"},
  {"intText_duo_event_notconfigured_desc",
   "Kovalt Server is set to use Duo authentication, but the Duo API configuration is "
   "incorrect."},
  {"intText_duo_event_notconfigured_sol", "Configure the Duo API parameters to resolve this issue."},
  {"intText_duo_event_notconfigured_title", "Duo authentication is not set up correctly"},
  {"intText_duo_next_sms_code", "The next SMS code from %1$S begins with \"%2$S\"."},
  {"intText_duo_options_expl_markup",
   "Enter the API hostname, integration key and secret key of a Duo Auth API application. "
   "Create one in the <a href=\"https://admin.duosecurity.com/\">Duo Admin Panel</a>."},
  {"intText_duo_options_hostname", "API hostname:"},
  {"intText_duo_options_integration", "Integration key:"},
  {"intText_duo_options_secret", "Secret key:"},
  {"intText_duo_options_title", "Duo configuration"},
  {"intText_duo_optsec", "Users must additionally authenticate using their Duo device."},
  {"intText_duo_optsec_cfg", "Set up Kovalt Server for Duo..."},
  {"intText_duo_prompt_choose_duo_method", "Choose Duo method:"},
  {"intText_duo_prompt_duo_passcode", "Duo passcode:"},
  {"intText_duo_prompt_passcode", "Passcode:"},
  {"intText_duo_push_app_prompt", "Kovalt Server authentication"},
};
// clang-format on

std::atomic<int> gCalls{0};

}  // namespace

int registerDuoMessages() {
  kxauth::registerMessages();
  if (gCalls.fetch_add(1) != 0) return 0;
  for (const Text& t : kTexts)
    loc::Localize::addBuiltIn("en", t.key, t.en);
  return int(sizeof(kTexts) / sizeof(kTexts[0]));
}

namespace {
const int kRegistered = (registerDuoMessages(), 0);
}

}  // namespace intText
