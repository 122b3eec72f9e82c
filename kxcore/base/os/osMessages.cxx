#include "os/osMessages.h"

#include "loc/Localize.h"

namespace os {

namespace {

// clang-format off
const MessageEntry kMessages[] = {
  {"os_blankscreen_err_cannot_load",
   "Datei kann nicht geladen werden",
   "No se puede cargar el archivo",
   "Impossible de charger le fichier",
   "Cannot load file",
   "Não foi possível carregar o arquivo"},
  {"os_blankscreen_err_invalid_image",
   "Ungültiges Bild",
   "Imagen no válida",
   "Image non valide",
   "Invalid image",
   "Imagem inválida"},
  {"os_blankscreen_err_not_jpeg",
   "Muss .jpg oder .jpeg sein",
   "Debe ser .jpg o .jpeg",
   "Le fichier doit être au format .jpg ou .jpeg",
   "Must be .jpg or .jpeg",
   "Deve ser .jpg ou .jpeg"},
  {"os_launchprocess_title_fmt",
   "%1$S - %2$S-Kennwort erforderlich",
   "%1$S - contraseña %2$S obligatoria",
   "%1$S - Mot de passe %2$S requis",
   "%1$S - %2$S password required",
   "%1$S - senha %2$S obrigatória"},
  {"os_launchwithpipe_elevate_cancelled",
   "Erhöhung wurde abgebrochen oder wird nicht unterstützt.",
   "La elevación se ha cancelado o no se admite.",
   "Élévation annulée ou non prise en charge.",
   "Elevation cancelled or not supported.",
   "Elevação cancelada ou não aceita."},
  {"os_launchwithpipe_elevate_not_admin",
   "Konto ist für Erhöhung nicht gültig.",
   "Cuenta no válida para elevación.",
   "Compte non valide pour l'élévation.",
   "Account not valid for elevation.",
   "Conta inválida para elevação."},
  {"os_logdestsyslog_facilityparam",
   "Einrichtung für das Syslog-Protokollziel - als Ganzzahl oder Name. Unterstützte Namen: user, "
   "daemon, auth, authpriv (sofern verfügbar), security (sofern verfügbar), local0..local7",
   "Recurso que puede utilizar el destino del registro 'syslog', como un entero o un nombre. "
   "Nombres compatibles: user, daemon, auth, authpriv (si está disponible), security (si está "
   "disponible), local0..local7",
   "Fonction destinée à être utilisée par la destination d'enregistrement 'syslog', sous forme "
   "de nombre entier ou de nom. Noms pris en charge : user, daemon, auth, authpriv (si "
   "disponible), security (si disponible), local0..local7",
   "Facility for the 'syslog' log destination to use, as an integer or name. Supported names: "
   "user, daemon, auth, authpriv (if available), security (if available), local0..local7",
   "Instalação a ser utilizada pelo destino de log 'syslog', como um número inteiro ou um nome. "
   "Nomes aceitos: user, daemon, auth, authpriv (se disponível), security (se disponível), "
   "local0..local7"},
  {"os_websocket_connection_type",
   "Direktes WebSocket",
   "WebSocket directo",
   "WebSocket direct",
   "Direct WebSocket",
   "WebSocket direto"},
};
// clang-format on

constexpr int kMessageCount = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));

loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const MessageEntry> messageTable() {
  return {kMessages, static_cast<size_t>(kMessageCount)};
}

int registerMessages() {
  return gTable.add(kMessages);
}

}  // namespace os
