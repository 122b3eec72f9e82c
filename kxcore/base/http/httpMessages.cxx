#include "http/httpMessages.h"

#include "loc/BuiltInTable.h"
#include "loc/Localize.h"

namespace http {

namespace {

// clang-format off
const loc::BuiltInText kMessages[] = {
  {"http_httpconnect_connection_type",
   "Direktes TCP über HTTP CONNECT-Proxy %S",
   "TCP directo a través de proxy de HTTP CONNECT %S",
   "Connexion TCP directe via proxy HTTP CONNECT %S",
   "Direct TCP via HTTP CONNECT proxy %S",
   "TCP direto via proxy HTTP CONNECT %S"},
  {"http_proxy_param_proxyautoconfig",
   "URL des Proxy-Autokonfigurationsskripts (PAC)",
   "URL del script de configuración automática de proxy (PAC)",
   "URL du script de configuration automatique du proxy (PAC)",
   "URL of proxy auto-config (PAC) script",
   "URL do script de configuração automática de proxy (PAC)"},
  {"http_proxyconfigparam_param_proxypassword",
   "Das Kennwort, mit dem die Authentifizierung bei einem Proxyserver erfolgt.",
   "Contraseña que emplear para autenticarse ante un servidor proxy.",
   "Mot de passe à utiliser pour l'authentification auprès du serveur proxy.",
   "The password to use to authenticate to a proxy server.",
   "A senha utilizada para a autenticação em um servidor proxy."},
  {"http_proxyconfigparam_param_proxyserver_mac",
   "Die URL eines Proxyservers bzw. „<system>“ zur Nutzung der System-Proxy-Einstellungen.",
   "URL de un servidor proxy, o bien \"<system>\" para utilizar la configuración de proxy del sistema.",
   "URL d'un serveur proxy, ou \"<system>\" pour utiliser les paramètres de proxy du système.",
   "The URL of a proxy server, or alternatively \"<system>\" to use system proxy settings.",
   "O URL de um servidor proxy, ou \"<system>\" para usar as configurações de proxy do sistema."},
  {"http_proxyconfigparam_param_proxyserver_unix",
   "Die URL eines Proxyservers bzw. „<system>“ zur Nutzung von Standard-Proxy-Umgebungsvariablen oder von libproxy.",
   "URL de un servidor proxy, o bien \"<system>\" para utilizar las variables estándar del entorno del servidor proxy o libproxy.",
   "URL d'un serveur proxy, ou \"<system>\" pour utiliser le proxy spécifié par les variables d'environnement ou libproxy.",
   "The URL of a proxy server, or alternatively \"<system>\" to use standard proxy environment variables or libproxy.",
   "O URL de um servidor proxy, ou \"<system>\" para usar as variáveis padrão de ambiente de proxy ou libproxy."},
  {"http_proxyconfigparam_param_proxyserver_win",
   "Die URL eines Proxyservers bzw. „<system>“ zur Nutzung der IE- oder System-Proxy-Einstellungen.",
   "URL de un servidor proxy, o bien \"<system>\" para utilizar la configuración de proxy de IE o del sistema.",
   "URL d'un serveur proxy, ou \"<system>\" pour utiliser les paramètres de proxy d'IE ou du système.",
   "The URL of a proxy server, or alternatively \"<system>\" to use IE or system proxy settings.",
   "O URL de um servidor proxy, ou \"<system>\" para usar as configurações de proxy do IE ou do sistema."},
  {"http_proxyconfigparam_param_proxyusername",
   "Der Benutzername, mit dem die Authentifizierung bei einem Proxyserver erfolgt.",
   "Nombre de usuario con que autenticarse ante un servidor proxy.",
   "Nom d'utilisateur à utiliser pour l'authentification auprès du serveur proxy.",
   "The user name with which to authenticate to a proxy server.",
   "O nome de usuário utilizado para a autenticação em um servidor proxy."},
};
// clang-format on

loc::BuiltInTableOnce gTable;

}  // namespace

int registerMessages() {
  if (!gTable.first()) return 0;
  loc::addBuiltInTable(kMessages);
  return int(sizeof(kMessages) / sizeof(kMessages[0]));
}

}  // namespace http
