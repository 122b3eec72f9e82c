#include "sysauth/sysauthMessages.h"

#include "loc/BuiltInTable.h"

namespace sysauth {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"sysauth_auth_account_bad_time", "Anmeldung zu dieser Zeit nicht erlaubt",
     "No se permite iniciar sesión en este momento",
     "Ouverture de session non autorisée à cette heure", "Logon not allowed at this time",
     "Início de sessão não permitido neste horário"},
    {"sysauth_auth_account_disabled", "Konto deaktiviert", "Cuenta deshabilitada",
     "Compte désactivé", "Account disabled", "Conta desativada"},
    {"sysauth_auth_account_error_general", "Konto für die Anmeldung nicht gültig",
     "La cuenta no es válida para iniciar sesión", "Compte non valide pour l'ouverture de session",
     "Account not valid for logon", "Conta não válida para início de sessão"},
    {"sysauth_auth_account_expired", "Konto abgelaufen", "La cuenta ha caducado", "Compte expiré",
     "Account expired", "Conta expirada"},
    {"sysauth_auth_account_locked", "Konto gesperrt", "Cuenta bloqueada", "Compte verrouillé",
     "Account locked", "Conta bloqueada"},
    {"sysauth_auth_domain_required",
     "Wiederholen Sie die Anmeldung mit einem Benutzernamen, der die Domäne enthält",
     "Vuelva a iniciar sesión con un nombre de usuario que incluya el dominio",
     "Réessayez en indiquant le domaine dans le nom d'utilisateur",
     "Retry logon ensuring the username includes the domain",
     "Tente novamente incluindo o domínio no nome de usuário"},
    {"sysauth_auth_password_change_required", "Das Kennwort muss geändert werden",
     "Es necesario cambiar la contraseña", "Le mot de passe doit être changé",
     "Password must be changed", "A senha precisa ser alterada"},
    {"sysauth_auth_username_mismatch", "Die angegebenen Benutzernamen stimmen nicht überein",
     "Los nombres de usuario indicados no coinciden",
     "Les noms d'utilisateur fournis ne correspondent pas", "The usernames provided did not match",
     "Os nomes de usuário fornecidos não coincidem"},
    {"sysauth_ntlogon_event_log_error",
     "Für die Sitzung konnte kein Protokolleintrag erstellt werden. Einzelheiten finden Sie im "
     "Fehlerprotokoll von Kovalt Server.",
     "No se pudo registrar una entrada para la sesión. Consulte el registro de errores de "
     "Kovalt Server para obtener más información.",
     "Impossible d'enregistrer une entrée de journal pour la session. Consultez le journal des "
     "erreurs de Kovalt Server pour plus de détails.",
     "A log entry could not be recorded for the session. See the Kovalt Server error log for "
     "details.",
     "Não foi possível registrar uma entrada de log para a sessão. Consulte o log de erros do "
     "Kovalt Server para obter detalhes."},
    {"sysauth_param_ntlogon_asinteractive",
     "Verbindungen als interaktive Windows-Anmeldung (LOGON32_LOGON_INTERACTIVE) statt als "
     "Netzwerkanmeldung (LOGON32_LOGON_NETWORK) herstellen.",
     "Establecer las conexiones como inicio de sesión interactivo de Windows "
     "(LOGON32_LOGON_INTERACTIVE) en lugar de inicio de sesión de red (LOGON32_LOGON_NETWORK).",
     "Établir les connexions comme ouverture de session Windows interactive "
     "(LOGON32_LOGON_INTERACTIVE) plutôt que comme ouverture de session réseau "
     "(LOGON32_LOGON_NETWORK).",
     "Establish connections as a Windows interactive logon (LOGON32_LOGON_INTERACTIVE) rather "
     "than a network logon (LOGON32_LOGON_NETWORK).",
     "Estabelecer as conexões como início de sessão interativo do Windows "
     "(LOGON32_LOGON_INTERACTIVE) em vez de início de sessão de rede (LOGON32_LOGON_NETWORK)."},
    {"sysauth_param_pam_accountcheck",
     "Bei der Systemauthentifizierung über PAM neben den Authentifizierungs- auch die "
     "Kontoregeln anwenden. Geben Sie False(0) an, um nur die Authentifizierungsregeln "
     "anzuwenden.",
     "Aplicar las reglas de cuenta además de las de autenticación al usar la autenticación del "
     "sistema mediante PAM. Especifique False(0) para aplicar solo las reglas de autenticación.",
     "Appliquer les règles de compte en plus des règles d'authentification lors de "
     "l'authentification système via PAM. Indiquez False(0) pour n'appliquer que les règles "
     "d'authentification.",
     "Apply account as well as authentication rules when using system authentication via PAM. "
     "Specify False(0) to apply just authentication rules.",
     "Aplicar as regras de conta além das regras de autenticação ao usar a autenticação do "
     "sistema via PAM. Especifique False(0) para aplicar apenas as regras de autenticação."},
    {"sysauth_param_pam_applname",
     "Geben Sie zelserver.custom an, um eine eigene PAM-Konfiguration für die "
     "Systemauthentifizierung zu verwenden, wie in /etc/pam.d/zelserver.custom oder auf älteren "
     "Systemen in /etc/pam.conf festgelegt.",
     "Especifique zelserver.custom para usar una configuración de PAM personalizada para la "
     "autenticación del sistema, definida en /etc/pam.d/zelserver.custom o, en sistemas más "
     "antiguos, en /etc/pam.conf.",
     "Indiquez zelserver.custom pour utiliser une configuration PAM personnalisée pour "
     "l'authentification système, définie dans /etc/pam.d/zelserver.custom ou, sur les systèmes "
     "plus anciens, dans /etc/pam.conf.",
     "Specify zelserver.custom to use a custom PAM setup for system authentication, as defined "
     "in /etc/pam.d/zelserver.custom or, under older systems, in /etc/pam.conf.",
     "Especifique zelserver.custom para usar uma configuração PAM personalizada para a "
     "autenticação do sistema, definida em /etc/pam.d/zelserver.custom ou, em sistemas mais "
     "antigos, em /etc/pam.conf."},
    {"sysauth_param_session_basicnamesearch",
     "Ausweichregeln für den Abgleich von Benutzernamen bei der Vergabe von Berechtigungen an "
     "verbindende Benutzer aktivieren. Bei Benutzernamen der Form \"user@domain\" oder "
     "\"DOMAIN\\user\" gilt auch die Kurzform \"user\" als Treffer. Dies ist nützlich, wenn "
     "Kerberos mit NIS verwendet wird, sollte bei Kerberos mit LDAP aber nicht nötig sein.",
     "Habilitar heurísticas alternativas para hacer coincidir nombres de usuario al asignar "
     "permisos a los usuarios que se conectan. Para nombres de la forma \"user@domain\" o "
     "\"DOMAIN\\user\", también se considerará que coincide la forma corta \"user\". Es útil si "
     "se usa Kerberos con NIS, pero no debería ser necesario con Kerberos y LDAP.",
     "Activer des heuristiques de secours pour la correspondance des noms d'utilisateur lors de "
     "l'attribution des autorisations aux utilisateurs qui se connectent. Pour les noms de la "
     "forme \"user@domain\" ou \"DOMAIN\\user\", la forme courte \"user\" sera considérée comme "
     "correspondante. Utile si Kerberos est utilisé avec NIS, mais inutile avec Kerberos et "
     "LDAP.",
     "Enable fallback heuristics for matching usernames when assigning permissions to "
     "connecting users. For usernames of the form \"user@domain\" or \"DOMAIN\\user\", the short "
     "form \"user\" will be considered to match. This is useful if Kerberos is used with NIS, "
     "but should not be needed for Kerberos with LDAP.",
     "Ativar heurísticas alternativas para a correspondência de nomes de usuário ao atribuir "
     "permissões aos usuários que se conectam. Para nomes da forma \"user@domain\" ou "
     "\"DOMAIN\\user\", a forma curta \"user\" também será considerada correspondente. Útil se "
     "o Kerberos for usado com NIS, mas não deve ser necessário com Kerberos e LDAP."},
    {"sysauth_securityprincipal_all_users", "Alle Benutzer", "Todos los usuarios",
     "Tous les utilisateurs", "All users", "Todos os usuários"},
    {"sysauth_stdprinc_admins", "Administratoren", "Administradores", "Administrateurs",
     "Administrators", "Administradores"},
    {"sysauth_stdprinc_all_users", "Alle Benutzer", "Todos los usuarios", "Tous les utilisateurs",
     "All users", "Todos os usuários"},
    {"sysauth_stdprinc_current_user", "Derzeit angemeldeter Benutzer",
     "Usuario con la sesión iniciada", "Utilisateur actuellement connecté",
     "Currently logged-in user", "Usuário conectado no momento"},
    {"sysauth_stdprinc_custom", "Benutzerdefiniert", "Personalizado", "Personnalisé", "Custom",
     "Personalizado"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace sysauth
