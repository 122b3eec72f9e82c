// The built-in texts: exactly the keys the cloud code and its viewer and UI
// share, each in five languages with the same arguments, registered once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "loc/Format.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/utf8.h"

namespace hostedremoteaccess {
namespace {

// Every key of the table, in byte order.
const char* const kKeys[] = {
    "hostedremoteaccess_browser_deviceDetails",
    "hostedremoteaccess_browser_team",
    "hostedremoteaccess_browser_team_name",
    "hostedremoteaccess_clnt_no_netwk",
    "hostedremoteaccess_clnt_proxy_auth_incorrect",
    "hostedremoteaccess_clnt_proxy_auth_reqd",
    "hostedremoteaccess_clnt_proxy_general",
    "hostedremoteaccess_clnt_proxy_permissions",
    "hostedremoteaccess_clnt_proxy_reconfigure_diff",
    "hostedremoteaccess_clnt_proxy_reconfigure_link",
    "hostedremoteaccess_cloudstatus_usage",
    "hostedremoteaccess_confirm",
    "hostedremoteaccess_conn_err_access_denied",
    "hostedremoteaccess_conn_err_network",
    "hostedremoteaccess_conn_err_no_relay",
    "hostedremoteaccess_conn_err_no_server",
    "hostedremoteaccess_conn_err_not_listening",
    "hostedremoteaccess_conn_err_not_listening_additional_details_html_fmt",
    "hostedremoteaccess_conn_err_relay_not_allowed",
    "hostedremoteaccess_email_dlg_title",
    "hostedremoteaccess_email_label",
    "hostedremoteaccess_err_admin_down_desc",
    "hostedremoteaccess_err_duplicate_desc",
    "hostedremoteaccess_err_duplicate_sol",
    "hostedremoteaccess_err_duplicate_title",
    "hostedremoteaccess_err_gen_desc_fmt",
    "hostedremoteaccess_err_gen_sol",
    "hostedremoteaccess_err_gen_title",
    "hostedremoteaccess_err_network_desc",
    "hostedremoteaccess_err_network_sol",
    "hostedremoteaccess_err_network_title",
    "hostedremoteaccess_err_obsolete_desc",
    "hostedremoteaccess_err_obsolete_sol",
    "hostedremoteaccess_err_obsolete_title",
    "hostedremoteaccess_joincloud_alreadyjoined",
    "hostedremoteaccess_joincloud_badcomputername",
    "hostedremoteaccess_joincloud_groupserror",
    "hostedremoteaccess_joincloud_network",
    "hostedremoteaccess_joincloud_obsolete",
    "hostedremoteaccess_joincloud_retrybackoff_fmt",
    "hostedremoteaccess_joincloud_serviceonly",
    "hostedremoteaccess_joincloud_tokeninvalid",
    "hostedremoteaccess_joincloud_usage",
    "hostedremoteaccess_leavecloud_notjoined",
    "hostedremoteaccess_leavecloud_usage",
    "hostedremoteaccess_mandatory2fa",
    "hostedremoteaccess_mandatory2fa_link",
    "hostedremoteaccess_mandatory2fa_reauth_link",
    "hostedremoteaccess_no_auth_desc",
    "hostedremoteaccess_no_auth_sol",
    "hostedremoteaccess_no_ciphers_desc",
    "hostedremoteaccess_no_ciphers_sol",
    "hostedremoteaccess_no_ciphers_title",
    "hostedremoteaccess_param_allowcloudrelay",
    "hostedremoteaccess_param_allowcloudrfb",
    "hostedremoteaccess_param_allowsignin",
    "hostedremoteaccess_param_max_servers_to_list",
    "hostedremoteaccess_param_oidc_timeout",
    "hostedremoteaccess_param_showteamgroups",
    "hostedremoteaccess_parlo_close",
    "hostedremoteaccess_parlo_code_expired",
    "hostedremoteaccess_parlo_code_generated_html",
    "hostedremoteaccess_parlo_explanation",
    "hostedremoteaccess_parlo_gen_error",
    "hostedremoteaccess_parlo_generate_code",
    "hostedremoteaccess_parlo_inbound_param",
    "hostedremoteaccess_parlo_invalid_code",
    "hostedremoteaccess_parlo_refresh",
    "hostedremoteaccess_parlo_starting",
    "hostedremoteaccess_proxy_desc1",
    "hostedremoteaccess_proxy_desc2_auth_failed",
    "hostedremoteaccess_proxy_desc2_permissions",
    "hostedremoteaccess_proxy_desc2_protocol",
    "hostedremoteaccess_proxy_desc2_unsupported_pass",
    "hostedremoteaccess_proxy_sol_auth_required",
    "hostedremoteaccess_proxy_sol_reconfigure",
    "hostedremoteaccess_proxy_sol_reconfigure_proxy",
    "hostedremoteaccess_query_parlo_checklist_1_html",
    "hostedremoteaccess_query_parlo_checklist_2",
    "hostedremoteaccess_query_parlo_checklist_3",
    "hostedremoteaccess_query_parlo_checklist_4",
    "hostedremoteaccess_query_parlo_checklist_agree",
    "hostedremoteaccess_query_parlo_checklist_title",
    "hostedremoteaccess_query_parlo_confirm_heading",
    "hostedremoteaccess_query_parlo_confirm_scam_warning_1_html",
    "hostedremoteaccess_query_parlo_confirm_scam_warning_2",
    "hostedremoteaccess_query_parlo_confirm_scam_warning_3_html",
    "hostedremoteaccess_query_parlo_confirm_scam_warning_4",
    "hostedremoteaccess_query_parlo_requesting_user",
    "hostedremoteaccess_refresh_button",
    "hostedremoteaccess_restriction_unknown",
    "hostedremoteaccess_serveroptions_enablecheckbox_text",
    "hostedremoteaccess_session_terminated",
    "hostedremoteaccess_signin_disabled",
    "hostedremoteaccess_signin_failed",
    "hostedremoteaccess_signin_failed_network",
    "hostedremoteaccess_signin_failed_timeout",
    "hostedremoteaccess_signin_incorrect",
    "hostedremoteaccess_signin_incorrect_code",
    "hostedremoteaccess_signin_toomany",
    "hostedremoteaccess_signin_unsupported_factors_html_fmt",
    "hostedremoteaccess_signinagain_2fa",
    "hostedremoteaccess_signinagain_email",
    "hostedremoteaccess_signinagain_general",
    "hostedremoteaccess_signinagain_link",
    "hostedremoteaccess_signinagain_passwd",
    "hostedremoteaccess_slug_dlg_title",
    "hostedremoteaccess_slug_label",
    "hostedremoteaccess_sso_refresh_signinagain",
    "hostedremoteaccess_sso_signin_email_taken",
    "hostedremoteaccess_sso_signin_failed",
    "hostedremoteaccess_status_connecting",
    "hostedremoteaccess_status_discovering",
    "hostedremoteaccess_status_offering",
    "hostedremoteaccess_status_resolving",
    "hostedremoteaccess_status_waiting",
    "hostedremoteaccess_team_html_fmt",
    "hostedremoteaccess_uri_err_access_denied",
    "hostedremoteaccess_viewer_obsolete",
    "hostedremoteaccess_viewer_obsolete_link",
    "hra_cmodulehosted_connect_require_sign_in",
    "hra_cmodulehosted_online_services",
};

struct Language {
  const char* locale;
  const char* loc::BuiltInText::*text;
};
const Language kLanguages[] = {{"de_DE", &loc::BuiltInText::de},
                               {"es_ES", &loc::BuiltInText::es},
                               {"fr_FR", &loc::BuiltInText::fr},
                               {"en_US", &loc::BuiltInText::en},
                               {"pt_BR", &loc::BuiltInText::pt}};

// The conversions of a localised format in the order written ("%S",
// "%2$S", "%D"), sorted, or "bad" when a '%' starts none that loc::format
// takes. "%%" is a literal.
std::vector<std::string> conversions(const char* text) {
  std::vector<std::string> out;
  for (const char* p = text; (p = strchr(p, '%')) != nullptr;) {
    const char* start = p++;
    if (*p == '%') {
      p++;
      continue;
    }
    const char* q = p;
    while (*q >= '0' && *q <= '9')
      q++;
    if (*q == '$' && q > p) p = q + 1;
    if (*p != 'S' && *p != 'D' && *p != 'X') return {"bad"};
    out.emplace_back(start, p + 1);
    p++;
  }
  std::sort(out.begin(), out.end());
  return out;
}

const loc::BuiltInText* findRow(const char* key) {
  for (const loc::BuiltInText& row : messageTable())
    if (strcmp(row.key, key) == 0) return &row;
  return nullptr;
}

// Formats are looked up raw, plain texts formatted, as the code that shows
// them does.
const char* lookUp(const loc::BuiltInText& row) {
  return loc::findTranslation(row.key, strchr(row.en, '%') != nullptr);
}

TEST(HostedRemoteAccessTexts, HoldsExactlyItsKeysInByteOrder) {
  auto table = messageTable();
  ASSERT_EQ(table.size(), 122u);
  std::vector<std::string> keys;
  for (const loc::BuiltInText& row : table) {
    keys.emplace_back(row.key);
    EXPECT_TRUE(keys.back().rfind("hostedremoteaccess_", 0) == 0 ||
                keys.back().rfind("hra_", 0) == 0)
        << row.key;
  }
  for (size_t i = 1; i < keys.size(); i++)
    EXPECT_LT(keys[i - 1], keys[i]) << "out of order or twice";
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            std::set<std::string>(std::begin(kKeys), std::end(kKeys)));
}

// A valid UTF-8 text in every language, taking the same arguments as the
// English one, so that no translation reads an argument the caller did not
// pass; an accelerator where the English label has one; HTML texts keep
// their markup.
TEST(HostedRemoteAccessTexts, EveryLanguageTakesTheSameArguments) {
  for (const loc::BuiltInText& row : messageTable()) {
    SCOPED_TRACE(row.key);
    const std::vector<std::string> english = conversions(row.en);
    EXPECT_NE(english, std::vector<std::string>{"bad"}) << row.en;
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(language.locale);
      const char* text = row.*language.text;
      ASSERT_TRUE(text);
      EXPECT_NE(*text, '\0');
      EXPECT_TRUE(plat::isValidUtf8(text));
      EXPECT_EQ(conversions(text), english) << text;
      EXPECT_EQ(strchr(text, '&') != nullptr, strchr(row.en, '&') != nullptr) << text;
      EXPECT_EQ(strstr(text, "<b>") != nullptr, strstr(row.en, "<b>") != nullptr) << text;
      EXPECT_EQ(strstr(text, "<a href=") != nullptr, strstr(row.en, "<a href=") != nullptr) << text;
    }
  }
}

// Registered before main; a second call registers nothing and changes
// nothing; each key resolves in every language, and a language outside
// the five falls back to English.
TEST(HostedRemoteAccessTexts, RegisteredOnceAndFoundInEveryLanguage) {
  const int before = registerMessages();
  EXPECT_GE(before, 2);  // the table's own initialiser, then this call
  EXPECT_EQ(registerMessages(), before + 1);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const loc::BuiltInText& row : messageTable()) {
      SCOPED_TRACE(row.key);
      EXPECT_STREQ(lookUp(row), row.*language.text);
    }
  }
  loc::LocaleSetter italian("it_IT");
  for (const loc::BuiltInText& row : messageTable()) {
    SCOPED_TRACE(row.key);
    EXPECT_STREQ(lookUp(row), row.en);
  }
}

TEST(HostedRemoteAccessTexts, EnglishTextsAsShown) {
  struct Case {
    const char* key;
    const char* en;
  };
  const Case cases[] = {
      // Two blanks after the first sentence.
      {"hostedremoteaccess_err_duplicate_desc",
       "Another instance of Kovalt Server is connected to Kovalt services using the same "
       "credentials.  This may indicate that another computer is using the same unique "
       "identifier, for example if the computer has been cloned."},
      {"hostedremoteaccess_err_duplicate_sol",
       "If this error persists, press \"Resolve\" to re-join Kovalt services. Kovalt Server will "
       "not attempt to rejoin Kovalt services automatically."},
      // A trailing blank each: the warnings are shown run together.
      {"hostedremoteaccess_query_parlo_confirm_scam_warning_1_html",
       "Remote access can be used for <b>scamming</b> and <b>fraudulent activities</b>. "},
      {"hostedremoteaccess_query_parlo_confirm_scam_warning_2",
       "Always be careful when asked to share access to your devices, especially if you were "
       "not expecting a connection request. "},
      {"hostedremoteaccess_query_parlo_confirm_scam_warning_3_html",
       "Ensure you <b>never share sensitive information</b> or grant access to someone if you "
       "are not completely certain they are who they claim to be. "},
      {"hostedremoteaccess_joincloud_usage",
       "Add this device to a team to enable cloud connectivity, optionally adding to groups %2$S "
       "and optionally naming as %3$S. Obtain the token %1$S from your Kovalt account online, or "
       "pass the path to a JSON file."},
      {"hostedremoteaccess_parlo_invalid_code",
       "Invalid code entered.\nPlease check and try again."},
      {"hostedremoteaccess_parlo_code_generated_html",
       "This is your unique device code, it will be valid for <b>%D</b> seconds. Once expired "
       "you will need to generate a new one."},
      {"hostedremoteaccess_team_html_fmt", "Belonging to <b>%S</b>"},
      {"hra_cmodulehosted_online_services", "Kovalt services"},
      {"hostedremoteaccess_signin_unsupported_factors_html_fmt",
       "This version of Zel doesn't support the 2-step methods you've chosen. Please <a "
       "href=\"%1$S\">upgrade</a> to sign in, or <a href=\"%2$S\">choose different methods</a>."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const loc::BuiltInText* row = findRow(c.key);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->en, c.en);
  }
  const char* detail =
      findRow("hostedremoteaccess_conn_err_not_listening_additional_details_html_fmt")->en;
  EXPECT_EQ(strncmp(detail,
                    "Possible causes:<br/><ul><li>Computer is asleep</li><li>Computer is "
                    "offline</li><li>Cloud Connectivity is disabled</li></ul><br/><a "
                    "href=\"%1$S\">",
                    144),
            0)
      << detail;
}

// The general error shows the failure after two line breaks, in each
// language.
TEST(HostedRemoteAccessTexts, GeneralErrorFormatsTheMessage) {
  struct Case {
    const char* locale;
    const char* text;
  };
  const Case cases[] = {
      {"en_US",
       "Kovalt services cannot be contacted.  The error message is:\n\nHosted Network error"},
      {"de_DE",
       "Die Kovalt-Dienste können nicht erreicht werden.  Die Fehlermeldung lautet:\n\nHosted "
       "Network error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    loc::LocaleSetter setter(c.locale);
    loc::FormatArg message("Hosted Network error");
    plat::String out;
    loc::format(out, loc::findTranslation("hostedremoteaccess_err_gen_desc_fmt", true), &message);
    EXPECT_STREQ(out.get(), c.text);
  }
}

}  // namespace
}  // namespace hostedremoteaccess
