#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/utf8.h"
#include "smisc/smiscMessages.h"

namespace {

// Every key the server modules' catalogue holds, in byte order.
const char* const kCatalogueKeys[] = {
    "smisc_addclient_usage_connect",
    "smisc_addclient_usage_iconnect",
    "smisc_addclientdialog_client",
    "smisc_addclientdialog_connect",
    "smisc_addclientdialog_param_disablemenu",
    "smisc_addclientdialog_title",
    "smisc_allow_dynamic_resolution_param",
    "smisc_bindtoaddress_param_iplistenaddresses",
    "smisc_capturebroken_desc_tx",
    "smisc_capturebroken_desc_win",
    "smisc_capturebroken_sol_tx",
    "smisc_capturebroken_sol_win",
    "smisc_capturebroken_title",
    "smisc_cmdlineconfigfile_usage",
    "smisc_conntransferout_failed",
    "smisc_conntransferout_timeout",
    "smisc_corestatus_connnotify_timmeout",
    "smisc_corestatus_connnotifyalways",
    "smisc_corestatus_connnotifystyle",
    "smisc_corestatus_disable_close",
    "smisc_corestatus_disable_options",
    "smisc_corestatus_disable_trayicon",
    "smisc_corestatus_quitonclose",
    "smisc_ctrlcomms_disconnect_usage",
    "smisc_ctrlcomms_getconfig_usage",
    "smisc_ctrlcomms_getconnections_usage",
    "smisc_ctrlcomms_reload_usage",
    "smisc_ctrlcomms_setconfig_usage",
    "smisc_ctrlcomms_showstatus_usage",
    "smisc_ctrlcomms_stop_usage",
    "smisc_ctrlcomms_stop_usage_winextra",
    "smisc_desc_enableaudio",
    "smisc_firewall_event_blocked_desc",
    "smisc_firewall_event_blocked_sol",
    "smisc_firewall_event_blocked_title",
    "smisc_geometry_usage",
    "smisc_instancecontrol_existing_found",
    "smisc_instancecontrol_usage",
    "smisc_iplisten_event_ip_addr_desc",
    "smisc_iplisten_event_ip_addr_sol",
    "smisc_iplisten_event_ip_addr_title",
    "smisc_iplisten_event_ip_parse_err_desc",
    "smisc_iplisten_event_ip_parse_err_sol",
    "smisc_iplisten_event_ip_parse_err_title",
    "smisc_iplisten_event_rfb_err_desc",
    "smisc_iplisten_event_rfb_err_inuse_desc",
    "smisc_iplisten_event_rfb_err_inuse_sol",
    "smisc_iplisten_event_rfb_err_inuse_title",
    "smisc_iplisten_event_rfb_err_sol",
    "smisc_iplisten_event_rfb_err_title",
    "smisc_iplisten_param_acceptrfb",
    "smisc_iplisten_param_localhostonly",
    "smisc_iplisten_param_protocols",
    "smisc_iplisten_param_rfbport",
    "smisc_mirrordriver_event_disabled_desc",
    "smisc_mirrordriver_event_disabled_sol",
    "smisc_mirrordriver_event_disabled_title",
    "smisc_mirrordriver_event_exception_desc",
    "smisc_mirrordriver_event_exception_sol",
    "smisc_mirrordriver_event_exception_title",
    "smisc_mirrordriver_event_reboot_desc",
    "smisc_mirrordriver_event_reboot_sol",
    "smisc_mirrordriver_event_reboot_title",
    "smisc_mirrordriver_event_session_desc",
    "smisc_mirrordriver_event_session_sol",
    "smisc_mirrordriver_event_session_title",
    "smisc_mirrordriver_event_unavailable_desc",
    "smisc_mirrordriver_event_unavailable_sol",
    "smisc_mirrordriver_event_unavailable_title",
    "smisc_needs_admin_after_runas",
    "smisc_noconsole_usage",
    "smisc_permissionscontrol_param_permissions",
    "smisc_permissionssystemauth_add_btn",
    "smisc_permissionssystemauth_add_btn_tip",
    "smisc_permissionssystemauth_dialog_name",
    "smisc_permissionssystemauth_dialog_title",
    "smisc_permissionssystemauth_dialog_type",
    "smisc_permissionssystemauth_dialog_type_group",
    "smisc_permissionssystemauth_dialog_type_user",
    "smisc_permissionssystemauth_remove_btn",
    "smisc_permissionssystemauth_remove_btn_tip",
    "smisc_permszelauth_add_btn",
    "smisc_permszelauth_add_btn_tip",
    "smisc_permszelauth_help_user",
    "smisc_permszelauth_invalid_nousers",
    "smisc_permszelauth_password_btn",
    "smisc_permszelauth_password_btn_tip",
    "smisc_permszelauth_password_removal",
    "smisc_permszelauth_remove_btn",
    "smisc_permszelauth_remove_btn_tip",
    "smisc_permszelauth_user_admin",
    "smisc_permszelauth_user_standard",
    "smisc_permszelauth_user_viewonly",
    "smisc_powersettings_on_battery_event_desc",
    "smisc_powersettings_on_battery_event_sol",
    "smisc_powersettings_on_battery_event_title",
    "smisc_powersettings_param_powerwarn",
    "smisc_powersettings_sleep_event_desc",
    "smisc_powersettings_sleep_event_sol",
    "smisc_powersettings_sleep_event_title",
    "smisc_privacymode_screenblanker_permission_desc",
    "smisc_queryconnect_action_accept",
    "smisc_queryconnect_action_reject",
    "smisc_queryconnect_action_viewonly",
    "smisc_queryconnect_already",
    "smisc_queryconnect_consequence",
    "smisc_queryconnect_failed",
    "smisc_queryconnect_header",
    "smisc_queryconnect_param_disableatlock",
    "smisc_queryconnect_param_message",
    "smisc_queryconnect_param_queryconnect",
    "smisc_queryconnect_param_queryifloggedon",
    "smisc_queryconnect_param_queryofferviewonly",
    "smisc_queryconnect_param_timeout",
    "smisc_queryconnect_param_timeoutrights",
    "smisc_queryconnect_prompt_admin_marked_up",
    "smisc_queryconnect_prompt_anon_marked_up",
    "smisc_queryconnect_prompt_guest_marked_up",
    "smisc_queryconnect_prompt_inputonly_marked_up",
    "smisc_queryconnect_prompt_name_marked_up_fmt",
    "smisc_queryconnect_prompt_viewonly_marked_up",
    "smisc_queryconnect_text_accepted",
    "smisc_queryconnect_text_rejected",
    "smisc_queryconnect_title",
    "smisc_rootsecurity_param_rootsecurity",
    "smisc_rsakey_event_no_signature_desc",
    "smisc_rsakey_event_no_signature_sol",
    "smisc_rsakey_event_no_signature_title",
    "smisc_rsakey_generating",
    "smisc_rsakeyfile_param_privatekeyfile",
    "smisc_rsakeygenerate_usage",
    "smisc_securitysystemauth_event_log_desc",
    "smisc_securitysystemauth_event_log_sol_full",
    "smisc_securitysystemauth_event_log_sol_unconnectable",
    "smisc_securitysystemauth_event_log_title",
    "smisc_securityzelauth_event_no_password_desc",
    "smisc_securityzelauth_event_no_password_sol",
    "smisc_securityzelauth_event_no_password_title",
    "smisc_serverapp_logged_out",
    "smisc_serverapp_param_stopusermodeonswitchout",
    "smisc_serverapp_param_systemsleepbehavior",
    "smisc_serverapp_system_suspended",
    "smisc_serverapp_user_switch",
    "smisc_service_desc",
    "smisc_service_not_automatic",
    "smisc_service_not_directly",
    "smisc_service_param_autologonoverride",
    "smisc_service_usage_start",
    "smisc_service_usage_status",
    "smisc_service_usage_unregister",
    "smisc_showstatus_usage",
    "smisc_smoduleguestlogin_param_enablemenu",
    "smisc_suimoduleaddclient_mi_connect",
    "smisc_suimoduledisconnectclient_mi_disconnect",
    "smisc_suimoduledisconnectclient_param_disconnectaction_mac",
    "smisc_suimoduledisconnectclient_param_disconnectaction_win",
    "smisc_suimoduleguestlogin_mi_guest",
    "smisc_suimodulesecurityzelauth_optsec_html_fmt",
    "smisc_suimodulesystemauth_canon_dname",
    "smisc_suimodulesystemauth_desktop_owner",
    "smisc_suimodulesystemauth_interactive",
    "smisc_suimodulesystemauth_optsec",
    "smisc_suimodulesystemauth_server_owner",
    "smisc_suimodulesystemauth_unknown_group",
    "smisc_suimodulesystemauth_unknown_user",
    "smisc_systemnotifier_event_desc",
    "smisc_systemnotifier_event_sol",
    "smisc_systemnotifier_event_title",
    "smisc_systemnotifier_servicemode_name",
    "smisc_systemnotifier_usermode_name",
    "smisc_uiiplisten_enable_one",
    "smisc_uiiplisten_enable_two",
    "smisc_uiiplisten_port",
    "smisc_uiiplisten_port_tip",
    "smisc_upv_event_bad_auth",
    "smisc_upv_event_bad_auth_desc",
    "smisc_upv_event_bad_auth_sol",
    "smisc_upv_event_no_auth_desc",
    "smisc_upv_event_no_auth_sol",
    "smisc_upv_event_no_auth_title",
    "smisc_zelauthuserdlg_confirm_password",
    "smisc_zelauthuserdlg_enter_password",
    "smisc_zelauthuserdlg_info_notmatch",
    "smisc_zelauthuserdlg_info_password",
    "smisc_zelauthuserdlg_info_too_short",
    "smisc_zelauthuserdlg_legacy_chk",
    "smisc_zelauthuserdlg_legacy_toolong",
    "smisc_zelauthuserdlg_title_add",
    "smisc_zelauthuserdlg_title_edit",
    "smisc_zelauthuserdlg_user",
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
// "%2$D", "%.20S"), or "bad" when a '%' starts none that loc::format
// takes. "%%" is a literal and not listed.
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
    if (*p == '+') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9')
        p++;
    }
    if (*p != 'S' && *p != 'D' && *p != 'X') return {"bad"};
    out.emplace_back(start, p + 1);
    p++;
  }
  return out;
}

const loc::BuiltInText* findRow(const char* key) {
  auto table = smisc::messageTable();
  auto it = std::lower_bound(
      table.begin(), table.end(), key,
      [](const loc::BuiltInText& row, const char* k) { return strcmp(row.key, k) < 0; });
  return it != table.end() && strcmp(it->key, key) == 0 ? &*it : nullptr;
}

// A text is looked up raw only when it is a format: the catalogue refuses
// one entry used both ways, and other tests of this program look plain
// texts up formatted.
const char* lookUp(const char* key) {
  const loc::BuiltInText* row = findRow(key);
  return loc::findTranslation(key, row && strchr(row->en, '%'));
}

TEST(SmiscCatalogue, HoldsExactlyItsKeysInByteOrder) {
  auto table = smisc::messageTable();
  std::vector<std::string> keys;
  for (const loc::BuiltInText& row : table)
    keys.emplace_back(row.key);
  for (size_t i = 1; i < keys.size(); i++)
    EXPECT_LT(keys[i - 1], keys[i]) << "out of order or twice";
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            std::set<std::string>(std::begin(kCatalogueKeys), std::end(kCatalogueKeys)));
  EXPECT_EQ(table.size(), 190u);
}

// Each row has a valid UTF-8 text in every language, and every language
// takes the same arguments, so that no translation reads one the caller
// did not pass.
TEST(SmiscCatalogue, EveryLanguageTakesTheSameArguments) {
  for (const loc::BuiltInText& row : smisc::messageTable()) {
    SCOPED_TRACE(row.key);
    std::vector<std::string> english = conversions(row.en);
    std::sort(english.begin(), english.end());
    for (const Language& language : kLanguages) {
      SCOPED_TRACE(language.locale);
      const char* text = row.*language.text;
      ASSERT_TRUE(text);
      EXPECT_NE(*text, '\0');
      EXPECT_TRUE(plat::isValidUtf8(text));
      std::vector<std::string> found = conversions(text);
      EXPECT_NE(found, std::vector<std::string>{"bad"}) << text;
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, english) << text;
    }
  }
}

// Registered once however many static initialisers ask; each key then
// resolves in every language to its row, and a language outside the five
// falls back to English.
TEST(SmiscCatalogue, EveryKeyResolvesInTheFiveLanguages) {
  const int before = smisc::registerMessages();
  EXPECT_GE(before, 3);  // this library's initialisers, then this call
  EXPECT_EQ(smisc::registerMessages(), before + 1);
  for (const Language& language : kLanguages) {
    SCOPED_TRACE(language.locale);
    loc::LocaleSetter setter(language.locale);
    for (const char* key : kCatalogueKeys) {
      SCOPED_TRACE(key);
      const loc::BuiltInText* row = findRow(key);
      ASSERT_TRUE(row);
      const char* text = lookUp(key);
      ASSERT_TRUE(text);
      EXPECT_STREQ(text, row->*language.text);
    }
  }
  loc::LocaleSetter italian("it_IT");
  for (const char* key : kCatalogueKeys) {
    SCOPED_TRACE(key);
    EXPECT_STREQ(lookUp(key), findRow(key)->en);
  }
  // The key is spelled with a double m.
  EXPECT_FALSE(lookUp("smisc_corestatus_connnotify_timeout"));
}

TEST(SmiscCatalogue, QuotedEnglishTexts) {
  struct Case {
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"smisc_addclient_usage_connect",
       "Connect an existing Kovalt Server to Listening Kovalt Viewer at HOST on PORT (default "
       "5500)."},
      {"smisc_allow_dynamic_resolution_param",
       "Kovalt Server in Virtual Mode only. Change the display resolution if requested by a "
       "connected user."},
      {"smisc_cmdlineconfigfile_usage", "Load parameters from FILE."},
      {"smisc_conntransferout_failed", "Failed to transfer connection to Kovalt Server"},
      {"smisc_conntransferout_timeout", "Timed out when transferring connection to Kovalt Server"},
      {"smisc_corestatus_connnotify_timmeout",
       "The number of seconds to display connection and disconnection notification messages "
       "for, or 0 to disable notifications."},
      {"smisc_corestatus_connnotifystyle",
       "The style of connection and disconnection notification messages. Specify a "
       "comma-separated list of zero or more of Movable,Closable,Minimizable,NoSystem."},
      {"smisc_desc_enableaudio", "Enable Audio"},
      {"smisc_geometry_usage", "Sets the initial display geometry."},
      {"smisc_instancecontrol_existing_found", "Existing server found; exiting."},
      {"smisc_iplisten_event_ip_parse_err_title",
       "Cannot listen for direct Zel connections over %S"},
      {"smisc_iplisten_event_rfb_err_inuse_title",
       "Port conflict preventing direct Zel connections over %S"},
      {"smisc_iplisten_param_acceptrfb", "Allow direct Zel connections over TCP/UDP."},
      {"smisc_iplisten_param_protocols",
       "List of protocols via which to accept direct connections (UDP, TCP)"},
      {"smisc_permissionscontrol_param_permissions",
       "A comma-separated list of permissions for connected users. Each entry in the list is of "
       "the form USER_OR_GROUP:PERMISSIONS."},
      {"smisc_queryconnect_param_timeoutrights",
       "Specify the permissions for connections which are not accepted or rejected within "
       "QueryConnectTimeout seconds. Leave empty to reject connections."},
      {"smisc_rsakey_generating", "Generating secure key.  Please wait..."},
      {"smisc_service_not_directly",
       "Kovalt Server in Service Mode is not intended to be run directly."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const loc::BuiltInText* row = findRow(c.key);
    ASSERT_TRUE(row);
    EXPECT_STREQ(row->en, c.text);
  }
}

// A key that code looks up but the table lacks would show as the key
// itself; tests are left out, they name missing keys on purpose.
TEST(SmiscCatalogue, EveryKeyTheCodeUsesIsInTheTable) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::path(ZEL_TEST_DATA_DIR).parent_path().parent_path().parent_path().parent_path();
  if (!fs::is_directory(root / "libs" / "smisc")) GTEST_SKIP() << "no source tree at " << root;
  std::set<std::string> used;
  for (const char* top : {"apps", "kxcore", "libs", "xzel"}) {
    if (!fs::is_directory(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_directory() && it->path().filename() == "tests") {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (!it->is_regular_file() || (ext != ".cxx" && ext != ".h")) continue;
      std::ifstream in(it->path());
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      for (size_t at = 0; (at = text.find("\"smisc_", at)) != std::string::npos;) {
        const size_t begin = ++at;
        while (at < text.size() && (islower(text[at]) || isdigit(text[at]) || text[at] == '_'))
          at++;
        if (at < text.size() && text[at] == '"') used.insert(text.substr(begin, at - begin));
      }
    }
  }
  EXPECT_GE(used.size(), 40u);  // the scan found the modules' lookups
  for (const std::string& key : used) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(findRow(key.c_str()));
  }
}

}  // namespace
