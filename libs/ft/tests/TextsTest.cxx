// The texts the file-transfer libraries carry: exactly the keys the file
// windows and the server look up, each in the five languages, and the
// ShareFiles switch described by its text.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ft/ftCommon.h"
#include "ft/ftMessages.h"
#include "loc/LocaleSetter.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"

namespace ft {
namespace {

std::set<std::string> keysOf(std::span<const loc::BuiltInText> table) {
  std::set<std::string> out;
  for (const auto& row : table)
    out.insert(row.key);
  return out;
}

TEST(FtTexts, TheFileTransferTableHoldsTheWindowsAndServerKeys) {
  const std::set<std::string> expected = {
      "ft_cmoduleftbase_busy_prompt",
      "ft_cmoduleftbase_filetransfer_f8menu",
      "ft_cmoduleftbase_toolbar_filetransfer",
      "ft_cmoduleftbase_toolbar_filetransfer_unsupported",
      "ft_downloadsdialog_action_cancel",
      "ft_downloadsdialog_action_open",
      "ft_downloadsdialog_action_opencontainer",
      "ft_downloadsdialog_action_opencontainer_mac",
      "ft_downloadsdialog_action_pause",
      "ft_downloadsdialog_action_remove",
      "ft_downloadsdialog_action_resume",
      "ft_downloadsdialog_action_retry",
      "ft_downloadsdialog_emptylist_server",
      "ft_downloadsdialog_emptylist_viewer",
      "ft_downloadsdialog_failed_html",
      "ft_downloadsdialog_finished_html",
      "ft_downloadsdialog_status_cancelled",
      "ft_downloadsdialog_status_complete",
      "ft_downloadsdialog_status_paused",
      "ft_downloadsdialog_status_remaining",
      "ft_downloadsdialog_status_speed",
      "ft_downloadsdialog_withdrawn",
      "ft_filetransferdialog_button_clear",
      "ft_filetransferdialog_button_sendfiles",
      "ft_filetransferdialog_menuitem_askeverytime",
      "ft_filetransferdialog_menuitem_error",
      "ft_filetransferdialog_menuitem_other",
      "ft_filetransferdialog_select_folder",
      "ft_filetransferdialog_text_fetchfilesto",
      "ft_filetransferdialog_title",
      "ft_filetransferdialog_title_choosefolder",
      "ft_filetransferdialog_title_sendfiles_server",
      "ft_filetransferdialog_title_sendfiles_viewer",
      "ft_filetransferdialog_title_server",
      "ft_filetransferdialog_title_viewer",
      "ft_param_fetchdir",
      "ft_param_winuseclipboard",
      "ft_permission_desc",
      "ft_selectfolderdialog_text",
      "ft_sharedownloader_err_notready",
      "ft_shareproxy_multiple_toplevel_files",
      "ft_shareproxy_num_files_many",
      "ft_shareproxy_num_files_sing",
      "ft_suimodulefiletransfer_menuitem_filetransfer",
      // The descriptions of the extension's own parameters.
      "ft_param_filetransferbuffersize",
      "ft_param_ftcompress",
  };
  EXPECT_EQ(keysOf(messageTable()), expected);
}

TEST(FtTexts, CommonTableRegisteredOnceInTheFiveLanguages) {
  const int before = registerCommonMessages();
  EXPECT_GE(before, 2);  // its own unit and the module's, then this call
  EXPECT_EQ(registerCommonMessages(), before + 1);
  const auto table = commonMessageTable();
  ASSERT_EQ(table.size(), 11u);
  for (size_t i = 1; i < table.size(); i++) EXPECT_LT(strcmp(table[i - 1].key, table[i].key), 0);
  const char* locales[] = {"de_DE", "es_ES", "fr_FR", "en_US", "pt_BR"};
  const char* loc::BuiltInText::*columns[] = {&loc::BuiltInText::de, &loc::BuiltInText::es,
                                              &loc::BuiltInText::fr, &loc::BuiltInText::en,
                                              &loc::BuiltInText::pt};
  for (size_t l = 0; l < 5; l++) {
    SCOPED_TRACE(locales[l]);
    loc::LocaleSetter setter(locales[l]);
    for (const auto& row : table) {
      SCOPED_TRACE(row.key);
      const char* text = loc::findTranslation(row.key);
      ASSERT_TRUE(text);
      EXPECT_STREQ(text, row.*columns[l]);
    }
  }
}

TEST(FtTexts, EnglishTextsOthersRelyOn) {
  struct Case {
    const char* key;
    const char* english;
  };
  const Case cases[] = {
      {"ft_permission_desc", "Transfer files in either direction"},
      {"ft_downloadsdialog_withdrawn", "Files withdrawn by source"},
      {"ftCommon_param_sharefiles", "Allow connected users to transfer files."},
      {"ftCommon_client_param_sharefiles", "Allow file transfer in either direction, if supported."},
      {"ftCommon_audit_created_dir", "Technician created folder:"},
      {"ftCommon_audit_deleted_path", "Technician deleted:"},
      {"ftCommon_audit_downloaded_files", "Technician downloaded files:"},
      {"ftCommon_audit_downloaded_files_cancelled", "File download cancelled:"},
      {"ftCommon_audit_downloaded_files_failed", "File download failed:"},
      {"ftCommon_audit_renamed_path", "Technician renamed:"},
      {"ftCommon_audit_uploaded_files", "Technician uploaded files:"},
      {"ftCommon_audit_uploaded_files_cancelled", "File upload cancelled:"},
      {"ftCommon_audit_uploaded_files_failed", "File upload failed:"},
  };
  loc::LocaleSetter setter("en_US");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const char* text = loc::findTranslation(c.key);
    ASSERT_TRUE(text);
    EXPECT_STREQ(text, c.english);
  }
}

TEST(FtTexts, ShareFilesIsOnByDefaultAndDescribed) {
  plat::ConfigParameter* p = plat::Configuration::global()->findParam("ShareFiles");
  ASSERT_TRUE(p);
  EXPECT_EQ(p, &shareFilesParam());
  EXPECT_TRUE(shareFilesParam().getValue());
  loc::LocaleSetter setter("en_US");
  EXPECT_STREQ(p->getDescription(), "Allow connected users to transfer files.");
}

}  // namespace
}  // namespace ft
