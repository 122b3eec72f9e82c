/*
 * Holds the Duo texts in five languages as one constant table and adds it to the built-in texts.
 * registerDuoMessages registers the kxauth texts and then this table; a static initialiser at the
 * end calls it, so that the texts are there without an explicit call. duoMessageTable gives read
 * access to the same rows. The verifier looks texts up by key and fills their placeholders with
 * formatting arguments, so a key or placeholder changed here must be changed there too.
 */
#include "intText/svr/duo/duoMessages.h"

#include "kxauth/kxauthMessages.h"

namespace intText {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
// clang-format off
const loc::BuiltInText kMessages[] = {
    {"intText_duo_bad",
     "Duo-Authentifizierung fehlgeschlagen",
     "Error en la autenticación de Duo",
     "Échec de l'authentification Duo",
     "Duo authentication failed",
     "Falha na autenticação Duo"},
    {"intText_duo_credentials_param",
     "Konfiguration der Duo-Authentifizierungs-API, ein URI der Form "
     "https://<integration-key>:<secret-key>@<api-hostname>",
     "Configuración de la API de autenticación de Duo, un URI con el formato "
     "https://<integration-key>:<secret-key>@<api-hostname>",
     "Configuration de l'API d'authentification Duo, un URI de la forme "
     "https://<integration-key>:<secret-key>@<api-hostname>",
     "Configuration for the Duo authentication API, a URI of the form "
     "https://<integration-key>:<secret-key>@<api-hostname>",
     "Configuração da API de autenticação do Duo, um URI no formato "
     "https://<integration-key>:<secret-key>@<api-hostname>"},
    {"intText_duo_denied",
     "Die Duo-Authentifizierung wurde abgelehnt",
     "Se ha denegado la autenticación de Duo",
     "L'authentification Duo a été refusée",
     "Duo authentication was denied",
     "A autenticação Duo foi recusada"},
    {"intText_duo_desc_passcode",
     "Passcode eingeben",
     "Introducir código de acceso",
     "Saisir le code d'accès",
     "Enter passcode",
     "Digitar código de acesso"},
    {"intText_duo_desc_phone",
     "Mich unter %S anrufen",
     "Llamarme al %S",
     "M'appeler au %S",
     "Call me at %S",
     "Ligar para %S"},
    {"intText_duo_desc_push",
     "Duo Push an %S",
     "Duo Push a %S",
     "Duo Push vers %S",
     "Duo Push to %S",
     "Duo Push para %S"},
    {"intText_duo_desc_sms",
     "SMS an %S senden",
     "Enviarme un SMS al %S",
     "M'envoyer un SMS au %S",
     "Text me at %S",
     "Enviar SMS para %S"},
    {"intText_duo_enroll",
     "Die Duo-Authentifizierung wurde abgelehnt; bitte registrieren Sie sich, um Duo zu verwenden",
     "Se ha denegado la autenticación de Duo; inscríbase para usar Duo",
     "L'authentification Duo a été refusée ; veuillez vous inscrire pour utiliser Duo",
     "Duo authentication was denied; please enroll to use Duo",
     "A autenticação Duo foi recusada; inscreva-se para usar o Duo"},
    {"intText_duo_event_notconfigured_desc",
     "Kovalt Server ist für die Duo-Authentifizierung eingerichtet, aber die Konfiguration der "
     "Duo-API ist fehlerhaft.",
     "Kovalt Server está configurado para usar la autenticación de Duo, pero la configuración "
     "de la API de Duo no es correcta.",
     "Kovalt Server est configuré pour utiliser l'authentification Duo, mais la configuration "
     "de l'API Duo est incorrecte.",
     "Kovalt Server is set to use Duo authentication, but the Duo API configuration is "
     "incorrect.",
     "O Kovalt Server está configurado para usar a autenticação Duo, mas a configuração da API "
     "do Duo está incorreta."},
    {"intText_duo_event_notconfigured_sol",
     "Konfigurieren Sie die Parameter der Duo-API, um dieses Problem zu beheben.",
     "Configure los parámetros de la API de Duo para resolver este problema.",
     "Configurez les paramètres de l'API Duo pour résoudre ce problème.",
     "Configure the Duo API parameters to resolve this issue.",
     "Configure os parâmetros da API do Duo para resolver este problema."},
    {"intText_duo_event_notconfigured_title",
     "Die Duo-Authentifizierung ist nicht richtig eingerichtet",
     "La autenticación de Duo no está configurada correctamente",
     "L'authentification Duo n'est pas configurée correctement",
     "Duo authentication is not set up correctly",
     "A autenticação Duo não está configurada corretamente"},
    {"intText_duo_next_sms_code",
     "Der nächste SMS-Code von %1$S beginnt mit „%2$S“.",
     "El siguiente código SMS de %1$S empieza por «%2$S».",
     "Le prochain code SMS de %1$S commence par « %2$S ».",
     "The next SMS code from %1$S begins with \"%2$S\".",
     "O próximo código SMS de %1$S começa com \"%2$S\"."},
    {"intText_duo_options_expl_markup",
     "Geben Sie den API-Hostnamen, den Integrationsschlüssel und den geheimen Schlüssel einer "
     "Duo-Auth-API-Anwendung ein. Eine solche Anwendung erstellen Sie im "
     "<a href=\"https://admin.duosecurity.com/\">Duo Admin Panel</a>.",
     "Introduzca el nombre de host de la API, la clave de integración y la clave secreta de una "
     "aplicación de Duo Auth API. Cree una en el "
     "<a href=\"https://admin.duosecurity.com/\">Duo Admin Panel</a>.",
     "Saisissez le nom d'hôte de l'API, la clé d'intégration et la clé secrète d'une "
     "application Duo Auth API. Créez-en une dans le "
     "<a href=\"https://admin.duosecurity.com/\">Duo Admin Panel</a>.",
     "Enter the API hostname, integration key and secret key of a Duo Auth API application. "
     "Create one in the <a href=\"https://admin.duosecurity.com/\">Duo Admin Panel</a>.",
     "Digite o nome do host da API, a chave de integração e a chave secreta de um aplicativo "
     "Duo Auth API. Crie um no <a href=\"https://admin.duosecurity.com/\">Duo Admin Panel</a>."},
    {"intText_duo_options_hostname",
     "API-Hostname:", "Nombre de host de la API:", "Nom d'hôte de l'API :", "API hostname:",
     "Nome do host da API:"},
    {"intText_duo_options_integration",
     "Integrationsschlüssel:", "Clave de integración:", "Clé d'intégration :", "Integration key:",
     "Chave de integração:"},
    {"intText_duo_options_secret",
     "Geheimer Schlüssel:", "Clave secreta:", "Clé secrète :", "Secret key:", "Chave secreta:"},
    {"intText_duo_options_title",
     "Duo-Konfiguration", "Configuración de Duo", "Configuration Duo", "Duo configuration",
     "Configuração do Duo"},
    {"intText_duo_optsec",
     "Benutzer müssen sich zusätzlich mit ihrem Duo-Gerät authentifizieren.",
     "Los usuarios deben autenticarse además con su dispositivo Duo.",
     "Les utilisateurs doivent en plus s'authentifier avec leur appareil Duo.",
     "Users must additionally authenticate using their Duo device.",
     "Os usuários também precisam se autenticar com seu dispositivo Duo."},
    {"intText_duo_optsec_cfg",
     "Kovalt Server für Duo einrichten...",
     "Configurar Kovalt Server para Duo...",
     "Configurer Kovalt Server pour Duo...",
     "Set up Kovalt Server for Duo...",
     "Configurar o Kovalt Server para Duo..."},
    {"intText_duo_prompt_choose_duo_method",
     "Duo-Methode wählen:", "Elija el método de Duo:", "Choisissez la méthode Duo :",
     "Choose Duo method:", "Escolha o método Duo:"},
    {"intText_duo_prompt_duo_passcode",
     "Duo-Passcode:", "Código de acceso de Duo:", "Code d'accès Duo :", "Duo passcode:",
     "Código de acesso Duo:"},
    {"intText_duo_prompt_passcode",
     "Passcode:", "Código de acceso:", "Code d'accès :", "Passcode:", "Código de acesso:"},
    {"intText_duo_push_app_prompt",
     "Authentifizierung bei Kovalt Server",
     "Autenticación de Kovalt Server",
     "Authentification Kovalt Server",
     "Kovalt Server authentication",
     "Autenticação do Kovalt Server"},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

// Gives a view of the static array, not a copy, so it stays valid while the program runs, and its
// length follows the array when rows are added. A new row goes in by byte order of its key:
// "intText_duo_options_title" stands before "intText_duo_optsec" because i sorts before s, and
// "intText_duo_optsec" before "intText_duo_optsec_cfg" because the shorter text comes first.
// Neighbouring literals without a comma join into one text, so a lost comma between two columns
// would merge them and move the later languages one place.
std::span<const loc::BuiltInText> duoMessageTable() {
  return kMessages;
}

// Called from the static initialiser below and from the one in the verifier's source file. The
// language does not fix the order of initialisation between source files, so code whose own
// statics need a Duo text calls this first and does not rely on the other initialiser having run.
// Both calls go through the same gTable. The kxauth texts are registered along with these because
// the verifier also shows one of them, "kxauth_error_auth_error", when a request fails. The result
// is that of gTable.add, which both initialisers drop.
int registerDuoMessages() {
  kxauth::registerMessages();
  return gTable.add(kMessages);
}

namespace {
// The constant exists for the call in its initialiser: the comma operator runs
// registerDuoMessages, drops its result and yields 0. It must stay below gTable, since the statics
// of one file are initialised from top to bottom and the call uses that object. Nothing reads the
// value, so removing the constant would still compile, but the texts would then be registered only
// where other code calls the function.
const int kRegistered = (registerDuoMessages(), 0);
}

}  // namespace intText
