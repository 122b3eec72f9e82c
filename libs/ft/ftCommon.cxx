/*
 * Holds the texts shared by both transfer directions and the ShareFiles parameter, and hands the
 * texts to loc. This unit registers them during its own static initialisation, and other units may
 * call registerCommonMessages earlier or later; gTable lets only the first call add the table.
 */
#include "ft/ftCommon.h"

#include "plat/ConfigParameter.h"

namespace ft {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"ftCommon_audit_created_dir",
     "Techniker hat Ordner erstellt:",
     "El técnico creó la carpeta:",
     "Le technicien a créé le dossier :",
     "Technician created folder:",
     "O técnico criou a pasta:"},
    {"ftCommon_audit_deleted_path",
     "Techniker hat gelöscht:",
     "El técnico eliminó:",
     "Le technicien a supprimé :",
     "Technician deleted:",
     "O técnico excluiu:"},
    {"ftCommon_audit_downloaded_files",
     "Techniker hat Dateien heruntergeladen:",
     "El técnico descargó archivos:",
     "Le technicien a téléchargé des fichiers :",
     "Technician downloaded files:",
     "O técnico baixou arquivos:"},
    {"ftCommon_audit_downloaded_files_cancelled",
     "Herunterladen der Datei abgebrochen:",
     "Descarga de archivo cancelada:",
     "Téléchargement de fichier annulé :",
     "File download cancelled:",
     "Download de arquivo cancelado:"},
    {"ftCommon_audit_downloaded_files_failed",
     "Herunterladen der Datei fehlgeschlagen:",
     "Error en la descarga del archivo:",
     "Échec du téléchargement du fichier :",
     "File download failed:",
     "Falha no download do arquivo:"},
    {"ftCommon_audit_renamed_path",
     "Techniker hat umbenannt:",
     "El técnico cambió el nombre de:",
     "Le technicien a renommé :",
     "Technician renamed:",
     "O técnico renomeou:"},
    {"ftCommon_audit_uploaded_files",
     "Techniker hat Dateien hochgeladen:",
     "El técnico cargó archivos:",
     "Le technicien a envoyé des fichiers :",
     "Technician uploaded files:",
     "O técnico enviou arquivos:"},
    {"ftCommon_audit_uploaded_files_cancelled",
     "Hochladen der Datei abgebrochen:",
     "Carga de archivo cancelada:",
     "Envoi de fichier annulé :",
     "File upload cancelled:",
     "Upload de arquivo cancelado:"},
    {"ftCommon_audit_uploaded_files_failed",
     "Hochladen der Datei fehlgeschlagen:",
     "Error en la carga del archivo:",
     "Échec de l'envoi du fichier :",
     "File upload failed:",
     "Falha no upload do arquivo:"},
    {"ftCommon_client_param_sharefiles",
     "Dateiübertragung in beide Richtungen erlauben, sofern unterstützt.",
     "Permitir la transferencia de archivos en ambas direcciones, si se admite.",
     "Autoriser le transfert de fichiers dans les deux sens, s'il est pris en charge.",
     "Allow file transfer in either direction, if supported.",
     "Permitir a transferência de arquivos em ambas as direções, se houver suporte."},
    {"ftCommon_param_sharefiles",
     "Verbundenen Benutzern die Dateiübertragung erlauben.",
     "Permitir que los usuarios conectados transfieran archivos.",
     "Autoriser les utilisateurs connectés à transférer des fichiers.",
     "Allow connected users to transfer files.",
     "Permitir que os usuários conectados transfiram arquivos."},
};

// Defined before kRegistered, whose initialiser uses it. A call from another unit's static
// initialisation can come before this unit's, so the guard must not depend on a constructor that
// runs at start-up.
loc::BuiltInTableOnce gTable;

// Exists for the call in its initialiser; the value itself isn't read.
[[maybe_unused]] const int kRegistered = registerCommonMessages();

// Must stay below kRegistered: objects in one unit are initialised in order of definition, so the
// description's text is registered before the parameter that names its key.
plat::BoolParameter shareFiles("ShareFiles", plat::LocKey("ftCommon_param_sharefiles"), true);

}  // namespace

// Refers to an object built during static initialisation, so another unit's static initialiser may
// run before it exists.
plat::BoolParameter& shareFilesParam() {
  return shareFiles;
}

// A view of the static array, valid for the whole run; nothing is copied.
std::span<const loc::BuiltInText> commonMessageTable() {
  return kMessages;
}

int registerCommonMessages() {
  // first() runs on each call and calls() is read after it, so the current call is counted: the
  // first adds the table and returns 1, the second only returns 2.
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace ft
