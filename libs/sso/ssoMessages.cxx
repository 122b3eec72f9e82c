/*
 * Holds the user-visible texts for single sign-on in German, Spanish, French, English and
 * Portuguese, and gives them to the rest of the program. Each row starts with a key, followed by
 * the five translations in that order, so a text put in the wrong position shows up under the
 * wrong language. The rows stand in ascending key order. A placeholder such as %S appears in all
 * five translations of its row and has to stay in each of them. The same table can be read
 * directly through messageTable or handed to the localization layer through registerMessages, and
 * the guard gTable concerns only the second way.
 */
#include "sso/ssoMessages.h"

#include "loc/Localize.h"

namespace sso {

namespace {

// clang-format off
const loc::BuiltInText kMessages[] = {
  {"sso_c_param_singlesignon",
   "Ohne Eingabe eines Kennworts authentifizieren, sofern das entfernte Gerät diese Funktion "
   "unterstützt und die nötige Netzwerkinfrastruktur vorhanden ist (beispielsweise wenn beide "
   "Geräte derselben Windows-Domäne angehören).",
   "Autenticarse sin introducir una contraseña, si el dispositivo remoto admite esta función y "
   "existe toda la infraestructura de red necesaria (por ejemplo, ambos dispositivos forman parte "
   "del mismo dominio de Windows).",
   "S'authentifier sans saisir de mot de passe, si l'appareil distant prend en charge cette "
   "fonction et si toute l'infrastructure réseau nécessaire est en place (par exemple, les deux "
   "appareils font partie du même domaine Windows).",
   "Authenticate without entering a password, if the remote device supports this feature and all "
   "the necessary network infrastructure is in place (for example both devices are part of the "
   "same Windows domain).",
   "Autenticar sem digitar uma senha, se o dispositivo remoto oferecer suporte a este recurso e "
   "toda a infraestrutura de rede necessária estiver disponível (por exemplo, ambos os "
   "dispositivos fazem parte do mesmo domínio do Windows)."},
  {"sso_event_err_notconfigured_desc",
   "Kovalt Server ist für die Authentifizierung per einmaliger Anmeldung eingerichtet, aber es "
   "wurde keine geeignete GSSAPI-kompatible Bibliothek angegeben.",
   "Kovalt Server está configurado para usar el esquema de autenticación de inicio de sesión "
   "único, pero no se ha hecho referencia a una biblioteca compatible con GSSAPI adecuada.",
   "Kovalt Server est configuré pour utiliser l'authentification unique, mais aucune "
   "bibliothèque compatible GSSAPI adaptée n'a été référencée.",
   "Kovalt Server is set to use the single sign-on authentication scheme, but a suitable "
   "GSSAPI-compatible library has not been referenced.",
   "O Kovalt Server está configurado para usar o esquema de autenticação de logon único, mas "
   "nenhuma biblioteca compatível com GSSAPI adequada foi referenciada."},
  {"sso_event_err_notconfigured_sol",
   "Auf unserer Website erfahren Sie, wie Sie auf eine GSSAPI-kompatible Bibliothek verweisen "
   "und welche weiteren Schritte zur Einrichtung der einmaligen Anmeldung nötig sein können.",
   "Visite nuestro sitio web para saber cómo hacer referencia a una biblioteca compatible con "
   "GSSAPI y qué otras operaciones puede necesitar para configurar correctamente el inicio de "
   "sesión único.",
   "Consultez notre site web pour savoir comment référencer une bibliothèque compatible GSSAPI "
   "et quelles autres opérations peuvent être nécessaires pour configurer correctement "
   "l'authentification unique.",
   "Please visit our web site to find out how to reference a GSSAPI-compatible library, and "
   "other operations you may need to perform to set up single sign-on authentication correctly.",
   "Visite nosso site para saber como referenciar uma biblioteca compatível com GSSAPI e outras "
   "operações que podem ser necessárias para configurar corretamente o logon único."},
  {"sso_event_err_notconfigured_title",
   "Die einmalige Anmeldung ist nicht richtig eingerichtet",
   "El inicio de sesión único no está configurado correctamente",
   "L'authentification unique n'est pas configurée correctement",
   "Single-sign-on is not set up correctly",
   "O logon único não está configurado corretamente"},
  {"sso_param_kerberosserviceprincipalname",
   "Der Dienstprinzipalname \"host\", wie er für den Computer beim Domänencontroller registriert "
   "ist, für die Authentifizierung per einmaliger Anmeldung.",
   "El nombre de entidad de seguridad del servicio \"host\" tal como está registrado para el "
   "equipo en el controlador de dominio, para la autenticación de inicio de sesión único.",
   "Le nom principal du service \"host\" tel qu'il est enregistré pour l'ordinateur auprès du "
   "contrôleur de domaine, pour l'authentification unique.",
   "The 'host' service principal name as it is registered for the computer with the domain "
   "controller, for use in single sign-on authentication.",
   "O nome da entidade de serviço \"host\" conforme registrado para o computador no controlador "
   "de domínio, para uso na autenticação de logon único."},
  {"sso_suimodulesinglesignon_optsec",
   "Registrierte Benutzer werden transparent über sichere Netzwerkdienste (Kerberos) "
   "authentifiziert, ohne ein Kennwort eingeben zu müssen. Schlägt die einmalige Anmeldung aus "
   "irgendeinem Grund fehl, geben Benutzer ihre Systemanmeldedaten ein.\n\nDieser Computer muss "
   "einer Domäne angehören.",
   "Los usuarios registrados se autentican de forma transparente mediante servicios de red "
   "seguros (Kerberos), sin tener que introducir una contraseña. Si el inicio de sesión único "
   "falla por cualquier motivo, los usuarios introducen sus credenciales del sistema.\n\nEste "
   "equipo debe estar unido a un dominio.",
   "Les utilisateurs enregistrés sont authentifiés de manière transparente par des services "
   "réseau sécurisés (Kerberos), sans avoir à saisir de mot de passe. Si l'authentification "
   "unique échoue pour une raison quelconque, les utilisateurs saisissent leurs identifiants "
   "système.\n\nCet ordinateur doit être joint à un domaine.",
   "Registered users are transparently authenticated by secure network services (Kerberos), "
   "without having to enter a password. If SSO fails for any reason, users fall back to entering "
   "their system credentials.\n\nThis computer must be joined to a domain.",
   "Os usuários registrados são autenticados de forma transparente por serviços de rede seguros "
   "(Kerberos), sem precisar digitar uma senha. Se o logon único falhar por qualquer motivo, os "
   "usuários digitam suas credenciais do sistema.\n\nEste computador deve estar ingressado em um "
   "domínio."},
  {"sso_suimodulesinglesignon_symlink",
   "Sie müssen außerdem eine symbolische Verknüpfung von %S auf Ihre GSSAPI-kompatible "
   "Bibliothek anlegen.",
   "También debe crear un enlace simbólico de %S a su biblioteca compatible con GSSAPI.",
   "Vous devez également créer un lien symbolique de %S vers votre bibliothèque compatible "
   "GSSAPI.",
   "You must also create a symlink from %S to your GSSAPI-compatible library.",
   "Você também deve criar um link simbólico de %S para sua biblioteca compatível com GSSAPI."},
  {"sspi_acceptor_param_acctcheck",
   "Kontoprüfungen bei Windows-SSO durchführen (True | NoDomain | False).",
   "Realizar comprobaciones de cuenta al usar SSO de Windows (True | NoDomain | False).",
   "Effectuer des vérifications de compte lors de l'utilisation du SSO Windows (True | NoDomain "
   "| False).",
   "Perform account checks when using Windows SSO (True | NoDomain | False).",
   "Realizar verificações de conta ao usar o SSO do Windows (True | NoDomain | False)."},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

// Returns a view of the table, not a copy. The array has static storage, so the span stays usable
// for as long as the program runs, and the caller has nothing to free. The length is the size of
// the array divided by the size of one row, which gives 8 for the rows above and follows by itself
// when a row is added or removed. The call neither consults nor changes gTable, so it works the
// same before and after registration.
std::span<const loc::BuiltInText> messageTable() {
  return {kMessages, sizeof(kMessages) / sizeof(kMessages[0])};
}

// Hands the table to the localization layer and returns how many texts it added. A call that the
// guard turns away returns 0, which means that nothing was added by this call and not that an
// error occurred. A caller that sums these results over repeated calls therefore counts only the
// rows that were really handed over.
int registerMessages() {
  // The guard is asked before anything else happens, so a call that it stops leaves the
  // localization layer untouched. gTable lives at namespace scope and is shared by all callers in
  // the process; a guard local to the call would remember nothing from one call to the next.
  if (!gTable.first()) return 0;
  // The array itself is passed, with no separate length. Its rows are constant and live in static
  // storage, so they remain valid after this function returns.
  loc::addBuiltInTable(kMessages);
  // The quotient is a size_t and is converted to the int that the function returns. With the 8
  // rows above the result is 8, the same number that messageTable gives as the length of its span,
  // because both are computed from the same array.
  return int(sizeof(kMessages) / sizeof(kMessages[0]));
}

}  // namespace sso
