#include "io/ioMessages.h"

#include "loc/Localize.h"

namespace io {

namespace {

// clang-format off
const MessageEntry kMessages[] = {
  {"io_dscp_param",
   "Wert zur Klassifizierung des Netzwerkverkehrs für Quality of Service.",
   "Valor para clasificar el tráfico de red y proporcionar calidad de servicio.",
   "Valeur de classification du trafic réseau pour assurer la qualité de service.",
   "Value to classify network traffic to provide Quality of Service.",
   "Valor para classificar o tráfego de rede e fornecer qualidade de serviço."},
  {"io_error_eai_again",
   "Vorübergehender Fehler bei der Namensauflösung",
   "Error temporal en la resolución de nombres",
   "Échec temporaire de la résolution de nom",
   "Temporary name lookup failure",
   "Falha temporária na resolução de nomes"},
  {"io_error_eai_nodata",
   "Der angeforderte Name hat keine IP-Adresse",
   "El nombre solicitado no tiene una dirección IP",
   "Le nom demandé n'a pas d'adresse IP",
   "The requested name does not have an IP address",
   "O nome solicitado não tem um endereço IP"},
  {"io_error_eai_noname",
   "Dieser Host ist nicht bekannt",
   "No se conoce ese host",
   "Hôte inconnu",
   "No such host is known",
   "Host desconhecido"},
  {"io_error_endpoint_badescape",
   "Ungültiger Endpunkt: falsche %%-Maskierung",
   "Punto final no válido: secuencia de escape %% incorrecta",
   "Point de terminaison non valide : séquence d'échappement %% incorrecte",
   "Invalid endpoint: incorrect %% escape",
   "Ponto de extremidade inválido: escape %% incorreto"},
  {"io_error_endpoint_badport",
   "Ungültiger Endpunkt: Port nicht korrekt angegeben",
   "Punto final no válido: el puerto no se ha especificado correctamente",
   "Point de terminaison non valide : port mal spécifié",
   "Invalid endpoint: port not correctly specified",
   "Ponto de extremidade inválido: porta não especificada corretamente"},
  {"io_error_endpoint_bracket",
   "Ungültiger Endpunkt: \"[\" ohne Gegenstück im Host",
   "Punto final no válido: \"[\" sin cerrar en el host",
   "Point de terminaison non valide : \"[\" non fermé dans l'hôte",
   "Invalid endpoint: unmatched \"[\" in host",
   "Ponto de extremidade inválido: \"[\" sem correspondência no host"},
  {"io_error_endpoint_empty",
   "Ungültiger Endpunkt: Host und/oder Port leer",
   "Punto final no válido: host o puerto vacío",
   "Point de terminaison non valide : hôte et/ou port vide",
   "Invalid endpoint: empty host and/or port",
   "Ponto de extremidade inválido: host e/ou porta vazios"},
  {"io_error_endpoint_general",
   "Ungültiger Endpunkt",
   "Punto final no válido",
   "Point de terminaison non valide",
   "Invalid endpoint",
   "Ponto de extremidade inválido"},
  {"io_error_ip_nethostunreach",
   "Keine Route zum Host bekannt",
   "No se conoce ninguna ruta al host",
   "Aucune route vers l'hôte n'est connue",
   "No route to the host is known",
   "Nenhuma rota para o host é conhecida"},
  {"io_error_proxy_disconnected",
   "vom Proxy getrennt",
   "desconectado por el proxy",
   "déconnecté par le proxy",
   "disconnected by proxy",
   "desconectado pelo proxy"},
  {"io_error_proxy_general",
   "Verbindung über %1$S nicht möglich: %2$S",
   "No se puede conectar a través de %1$S: %2$S",
   "Connexion impossible via %1$S : %2$S",
   "Unable to connect via %1$S: %2$S",
   "Não é possível conectar via %1$S: %2$S"},
  {"io_error_tcp_conndropped",
   "Die Verbindung wurde während des Aufbaus abgelehnt",
   "La conexión se rechazó durante el establecimiento",
   "La connexion a été refusée pendant son établissement",
   "The connection was refused during establishment",
   "A conexão foi recusada durante o estabelecimento"},
  {"io_error_tcp_connrefused",
   "Die Verbindung wurde vom Computer abgelehnt",
   "El equipo rechazó la conexión",
   "La connexion a été refusée par l'ordinateur",
   "The connection was refused by the computer",
   "A conexão foi recusada pelo computador"},
  {"io_error_tcp_connreset",
   "Die Verbindung wurde von der Gegenseite geschlossen",
   "La conexión se cerró de forma remota",
   "La connexion a été fermée à distance",
   "The connection was closed remotely",
   "A conexão foi fechada remotamente"},
  {"io_error_tcp_timedout",
   "Zeitüberschreitung beim Warten auf eine Antwort des Computers",
   "Se agotó el tiempo de espera de respuesta del equipo",
   "Délai d'attente de la réponse de l'ordinateur dépassé",
   "Timed out waiting for a response from the computer",
   "Tempo esgotado ao aguardar uma resposta do computador"},
  {"io_param_blacklist_threshold",
   "Die Anzahl erfolgloser Authentifizierungsversuche, nach der ein verbindendes Gerät für "
   "eine Sperrzeit auf die schwarze Liste gesetzt wird.",
   "Número de intentos de autenticación fallidos que se pueden realizar antes de que un "
   "dispositivo que se conecta se incluya en la lista negra durante un período de espera.",
   "Nombre de tentatives d'authentification infructueuses autorisées avant qu'un appareil "
   "qui se connecte soit mis sur liste noire pendant une période de blocage.",
   "The number of unsuccessful authentication attempts that can be made before a particular "
   "connecting device is blacklisted for a timeout period.",
   "Número de tentativas de autenticação malsucedidas que podem ser feitas antes que um "
   "dispositivo que se conecta seja colocado na lista negra por um período de bloqueio."},
  {"io_param_blacklist_timeout",
   "Die anfängliche Anzahl von Sekunden, während der Verbindungen eines gesperrten Geräts "
   "abgelehnt werden, bevor der Benutzer erneut versuchen kann, sich zu authentifizieren.",
   "Número inicial de segundos durante los que se rechazan las conexiones de un dispositivo "
   "en la lista negra antes de que el usuario pueda volver a intentar autenticarse.",
   "Nombre initial de secondes pendant lesquelles les connexions d'un appareil sur liste "
   "noire sont refusées avant que l'utilisateur puisse tenter de s'authentifier à nouveau.",
   "The initial number of seconds during which connections from a blacklisted device are "
   "rejected before the connecting user can attempt to authenticate again.",
   "Número inicial de segundos durante os quais as conexões de um dispositivo na lista negra "
   "são rejeitadas antes que o usuário possa tentar se autenticar novamente."},
  {"io_proxy_connection_desc",
   "Direktes TCP über Proxy-Einstellungen",
   "TCP directo mediante la configuración del proxy",
   "TCP direct via les paramètres du proxy",
   "Direct TCP via proxy settings",
   "TCP direto pelas configurações de proxy"},
  {"io_socks5_connection_type",
   "Direktes TCP über SOCKS5-Proxy %S",
   "TCP directo mediante el proxy SOCKS5 %S",
   "TCP direct via le proxy SOCKS5 %S",
   "Direct TCP via SOCKS5 proxy %S",
   "TCP direto via proxy SOCKS5 %S"},
  {"io_tcp_connection_type",
   "Direct TCP",
   "TCP directo",
   "TCP direct",
   "Direct TCP",
   "TCP direto"},
  {"io_udp_connection_type",
   "Direct UDP",
   "UDP directo",
   "UDP direct",
   "Direct UDP",
   "UDP direto"},
};
// clang-format on

constexpr int kMessageCount = sizeof(kMessages) / sizeof(kMessages[0]);

loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const MessageEntry> messageTable() {
  return {kMessages, static_cast<size_t>(kMessageCount)};
}

int registerMessages() {
  return gTable.add(kMessages);
}

int registerMessagesCalls() {
  return gTable.calls();
}

plat::String messageText(const char* key) {
  return plat::String(loc::translate(key));
}

}  // namespace io
