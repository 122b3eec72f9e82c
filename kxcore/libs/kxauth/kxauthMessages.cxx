#include "kxauth/kxauthMessages.h"

#include <atomic>

#include "loc/Localize.h"

namespace kxauth {

namespace {

// clang-format off
const MessageEntry kMessages[] = {
  {"kxauth_anonymous_session",
   "(anonym)",
   "(anónimo)",
   "(anonyme)",
   "(anonymous)",
   "(anônimo)"},
  {"kxauth_bad_userpasswd",
   "Entweder wurde der Benutzername nicht erkannt, oder das Kennwort war falsch",
   "No se reconoció el nombre de usuario o la contraseña era incorrecta",
   "Le nom d'utilisateur n'a pas été reconnu ou le mot de passe était incorrect",
   "Either the username was not recognised, or the password was incorrect",
   "O nome de usuário não foi reconhecido ou a senha estava incorreta"},
  {"kxauth_error_access_denied",
   "Zugriff verweigert",
   "Acceso denegado",
   "Accès refusé",
   "Access is denied",
   "Acesso negado"},
  {"kxauth_error_auth_error",
   "Bei der Authentifizierung ist ein Fehler aufgetreten.  Einzelheiten finden Sie im "
   "Fehlerprotokoll von Kovalt Server.",
   "Se produjo un error de autenticación.  Consulte el registro de errores de Kovalt Server "
   "para obtener más detalles.",
   "Une erreur d'authentification s'est produite.  Consultez le journal des erreurs de Kovalt "
   "Server pour plus de détails.",
   "An authentication error occurred.  See the Kovalt Server error log for details.",
   "Ocorreu um erro de autenticação.  Consulte o log de erros do Kovalt Server para obter "
   "detalhes."},
  {"kxauth_error_too_many_failures",
   "Zu viele Sicherheitsfehler",
   "Demasiados errores de seguridad",
   "Trop d'échecs de sécurité",
   "Too many security failures",
   "Muitas falhas de segurança"},
  {"kxauth_no_auth_methods_initial",
   "Für Kovalt Server sind keine Authentifizierungsverfahren konfiguriert.  Überprüfen Sie die "
   "Konfiguration von Kovalt Server, und versuchen Sie es erneut.",
   "Kovalt Server no tiene configurado ningún esquema de autenticación.  Compruebe la "
   "configuración de Kovalt Server e inténtelo de nuevo.",
   "Aucun schéma d'authentification n'est configuré pour Kovalt Server.  Vérifiez la "
   "configuration de Kovalt Server et réessayez.",
   "Kovalt Server has no authentication schemes configured.  Please check Kovalt Server "
   "configuration and try again.",
   "O Kovalt Server não tem esquemas de autenticação configurados.  Verifique a configuração "
   "do Kovalt Server e tente novamente."},
  {"kxauth_no_auth_methods_left",
   "Es sind keine verwendbaren Authentifizierungsverfahren vorhanden.",
   "No hay esquemas de autenticación utilizables.",
   "Aucun schéma d'authentification utilisable.",
   "There are no usable authentication schemes.",
   "Não há esquemas de autenticação utilizáveis."},
  {"kxauth_nomatchingauthmethods",
   "Keine passenden Authentifizierungsmethoden",
   "No hay métodos de autenticación coincidentes",
   "Aucune méthode d'authentification correspondante",
   "No matching authentication methods",
   "Nenhum método de autenticação correspondente"},
  {"kxauth_none_unexpected_user",
   "Unerwarteter Benutzername angegeben",
   "Se proporcionó un nombre de usuario inesperado",
   "Nom d'utilisateur inattendu fourni",
   "Unexpected username provided",
   "Nome de usuário inesperado fornecido"},
  {"kxauth_permissions_cuttext_desc",
   "Text in beide Richtungen kopieren und einfügen",
   "Copiar y pegar texto en ambas direcciones",
   "Copier et coller du texte dans les deux sens",
   "Copy and paste text in either direction",
   "Copiar e colar texto em qualquer direção"},
  {"kxauth_permissions_desc_custom",
   "Benutzerdefiniert",
   "Personalizado",
   "Personnalisé",
   "Custom",
   "Personalizado"},
  {"kxauth_permissions_desc_defaults",
   "Standard",
   "Estándar",
   "Standard",
   "Standard",
   "Padrão"},
  {"kxauth_permissions_desc_full",
   "Administrator",
   "Administrativo",
   "Administratif",
   "Administrative",
   "Administrativo"},
  {"kxauth_permissions_desc_inputonly",
   "Nur Eingabe",
   "Solo entrada",
   "Saisie uniquement",
   "Input-only",
   "Somente entrada"},
  {"kxauth_permissions_desc_noaccess",
   "Kein Zugriff",
   "Sin acceso",
   "Aucun accès",
   "No access",
   "Sem acesso"},
  {"kxauth_permissions_desc_viewonly",
   "Nur Anzeige",
   "Solo visualización",
   "Affichage uniquement",
   "View-only",
   "Somente visualização"},
  {"kxauth_permissions_keyevents_desc",
   "Desktop mit der Tastatur steuern",
   "Controlar el escritorio con el teclado",
   "Contrôler le bureau avec le clavier",
   "Control desktop using keyboard",
   "Controlar a área de trabalho com o teclado"},
  {"kxauth_permissions_listen_desc",
   "Audio vom Desktop hören",
   "Escuchar el audio del escritorio",
   "Écouter l'audio du bureau",
   "Hear audio from the desktop",
   "Ouvir o áudio da área de trabalho"},
  {"kxauth_permissions_noquery_desc",
   "Aufforderung zum Annehmen/Ablehnen der Verbindung umgehen",
   "Omitir la solicitud de aceptar o rechazar la conexión",
   "Ignorer la demande d'acceptation ou de refus de la connexion",
   "Bypass connection accept/reject prompt",
   "Ignorar o aviso de aceitar/rejeitar conexão"},
  {"kxauth_permissions_ptrevents_desc",
   "Desktop mit der Maus steuern",
   "Controlar el escritorio con el ratón",
   "Contrôler le bureau avec la souris",
   "Control desktop using mouse",
   "Controlar a área de trabalho com o mouse"},
  {"kxauth_permissions_view_desc",
   "Desktop anzeigen",
   "Ver el escritorio",
   "Afficher le bureau",
   "View the desktop",
   "Ver a área de trabalho"},
};
// clang-format on

constexpr int kMessageCount = sizeof(kMessages) / sizeof(kMessages[0]);

// A plain integer, ready before any static initialiser runs.
std::atomic<int> gCalls{0};

}  // namespace

std::span<const MessageEntry> messageTable() {
  return {kMessages, static_cast<size_t>(kMessageCount)};
}

int registerMessages() {
  if (gCalls.fetch_add(1) != 0) return 0;
  loc::addBuiltInTable(kMessages);
  return kMessageCount;
}

}  // namespace kxauth
