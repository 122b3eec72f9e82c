/*
 * Holds the zeroconf texts in five languages and hands them to the loc library once. A constant
 * table gives each key its translations, and a guard object at file level tells the first call
 * from the later ones and counts them all. Several units can therefore ask for the texts without
 * agreeing on who goes first. The texts are templates: a caller fills in %S, so a translation must
 * keep the placeholders of the English. Where there are two, they are numbered %1$S and %2$S,
 * which lets a language put them in another order.
 */
#include "zeroconf/zeroconfMessages.h"

#include "loc/BuiltInTable.h"

namespace zeroconf {

namespace {

// The single guard for the table, shared by callers in all units because it lives in this source
// file. Were it defined in a header with internal linkage, each unit would have its own guard, and
// each unit's first call would add the table again. For three calls in a row, the first adds the
// table and returns 1, and the others add nothing and return 2 and 3.
loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"zeroconf_connection_type", "mDNS-veröffentlichter Dienst", "Servicio publicado por mDNS",
     "Service publié par mDNS", "mDNS-published service", "Serviço publicado por mDNS"},
    {"zeroconf_error_connectiontimeout", "Zeitüberschreitung bei der Suche nach dem Zeroconf-Dienst",
     "Se agotó el tiempo de espera al buscar el servicio zeroconf",
     "Délai dépassé lors de la recherche du service zeroconf",
     "Timed out searching for the zeroconf service",
     "Tempo esgotado ao procurar o serviço zeroconf"},
    {"zeroconf_error_endpointparse", "Falsch formatierter mDNS-Endpunkt",
     "Punto final mDNS con formato incorrecto", "Point de terminaison mDNS mal formé",
     "Incorrectly-formatted mDNS endpoint", "Ponto de extremidade mDNS com formato incorreto"},
    {"zeroconf_error_nodaemon", "Der Dienst %S wird nicht ausgeführt.",
     "El servicio %S no se está ejecutando.", "Le service %S n'est pas en cours d'exécution.",
     "The %S service is not running.", "O serviço %S não está em execução."},
    {"zeroconf_rb_filter", "Lokales Netzwerk", "Red local", "Réseau local", "Local network",
     "Rede local"},
    {"zeroconf_rb_local_name", "Name im Netzwerk:", "Nombre en la red:", "Nom sur le réseau :",
     "Name on network:", "Nome na rede:"},
    {"zeroconf_sm_daemon_stopped_desc",
     "Kovalt Server kann seine Präsenz im Netzwerk nicht bekannt geben, da der Dienst %S nicht "
     "ausgeführt wird.",
     "Kovalt Server no puede anunciar su presencia en la red porque el servicio %S no se está "
     "ejecutando.",
     "Kovalt Server ne peut pas annoncer sa présence sur le réseau, car le service %S n'est pas en "
     "cours d'exécution.",
     "Kovalt Server cannot advertise its presence on the network because the %S service is not "
     "running.",
     "O Kovalt Server não pode anunciar sua presença na rede porque o serviço %S não está em "
     "execução."},
    {"zeroconf_sm_daemon_stopped_sol",
     "Starten Sie den Dienst, oder deaktivieren Sie diese Funktion, indem Sie den Kovalt "
     "Server-Parameter ServiceDiscoveryEnabled auf False setzen.",
     "Inicie el servicio o desactive esta función estableciendo el parámetro de Kovalt Server "
     "ServiceDiscoveryEnabled en False.",
     "Démarrez le service ou désactivez cette fonction en définissant le paramètre "
     "ServiceDiscoveryEnabled de Kovalt Server sur False.",
     "Start the service, or disable this feature by setting the Kovalt Server parameter "
     "ServiceDiscoveryEnabled to False.",
     "Inicie o serviço ou desative este recurso definindo o parâmetro ServiceDiscoveryEnabled do "
     "Kovalt Server como False."},
    {"zeroconf_sm_daemon_stopped_title", "Diensterkennungs-Daemon wird nicht ausgeführt",
     "El demonio de detección de servicios no se está ejecutando",
     "Le démon de découverte de services n'est pas en cours d'exécution",
     "Service discovery daemon not running",
     "O daemon de descoberta de serviços não está em execução"},
    {"zeroconf_sm_error_desc",
     "Kovalt Server kann seine Präsenz im Netzwerk nicht bekannt geben, da beim Dienst %S ein "
     "Fehler aufgetreten ist.",
     "Kovalt Server no puede anunciar su presencia en la red porque el servicio %S ha encontrado "
     "un error.",
     "Kovalt Server ne peut pas annoncer sa présence sur le réseau, car le service %S a rencontré "
     "une erreur.",
     "Kovalt Server cannot advertise its presence on the network because the %S service "
     "encountered an error.",
     "O Kovalt Server não pode anunciar sua presença na rede porque o serviço %S encontrou um "
     "erro."},
    {"zeroconf_sm_error_sol",
     "Wenn der Dienst nicht ausgeführt wird, starten Sie ihn, oder deaktivieren Sie diese "
     "Funktion, indem Sie den Kovalt Server-Parameter ServiceDiscoveryEnabled auf False setzen. "
     "Wenn der Dienst ausgeführt wird, wenden Sie sich an den technischen Support, um Hilfe zu "
     "diesem Fehler zu erhalten.",
     "Si el servicio no se está ejecutando, inícielo o desactive esta función estableciendo el "
     "parámetro de Kovalt Server ServiceDiscoveryEnabled en False. Si el servicio se está "
     "ejecutando, póngase en contacto con el soporte técnico para obtener ayuda con este error.",
     "Si le service n'est pas en cours d'exécution, démarrez-le ou désactivez cette fonction en "
     "définissant le paramètre ServiceDiscoveryEnabled de Kovalt Server sur False. Si le service "
     "est en cours d'exécution, contactez le support technique pour obtenir de l'aide sur cette "
     "erreur.",
     "If the service is not running, then either start it, or disable this feature by setting "
     "the Kovalt Server parameter ServiceDiscoveryEnabled to False. If the service is running, "
     "contact technical support for assistance with this error.",
     "Se o serviço não estiver em execução, inicie-o ou desative este recurso definindo o "
     "parâmetro ServiceDiscoveryEnabled do Kovalt Server como False. Se o serviço estiver em "
     "execução, entre em contato com o suporte técnico para obter ajuda com este erro."},
    {"zeroconf_sm_error_title", "Fehler bei der Diensterkennung", "Error de detección de servicios",
     "Échec de la découverte de services", "Service discovery failure",
     "Falha na descoberta de serviços"},
    {"zeroconf_sm_param_enable",
     "Dieses Gerät per Zeroconf in der lokalen Domäne bekannt geben. Erfordert die "
     "Bonjour-Bibliothek (Windows, MacOS) oder Avahi (Linux).",
     "Anunciar este dispositivo mediante Zeroconf en el dominio local. Requiere la biblioteca "
     "Bonjour (Windows, MacOS) o Avahi (Linux).",
     "Annoncer cet appareil via Zeroconf sur le domaine local. Nécessite la bibliothèque Bonjour "
     "(Windows, MacOS) ou Avahi (Linux).",
     "Advertise this device using Zeroconf on the local domain. Requires the Bonjour library "
     "(Windows, MacOS) or Avahi (Linux).",
     "Anunciar este dispositivo usando Zeroconf no domínio local. Requer a biblioteca Bonjour "
     "(Windows, MacOS) ou Avahi (Linux)."},
    {"zeroconf_sm_service_discovery_announcement", "Computer ist freigegeben als '%S'",
     "El equipo se comparte como '%S'", "L'ordinateur est partagé sous le nom '%S'",
     "Computer is shared as '%S'", "O computador está compartilhado como '%S'"},
    {"zeroconf_sm_service_mode_name", "%S (Kovalt Server)", "%S (Kovalt Server)",
     "%S (Kovalt Server)", "%S (Kovalt Server)", "%S (Kovalt Server)"},
    {"zeroconf_sm_uservirtual_mode_name", "%1$S auf %2$S (Kovalt Server)",
     "%1$S en %2$S (Kovalt Server)", "%1$S sur %2$S (Kovalt Server)",
     "%1$S on %2$S (Kovalt Server)", "%1$S em %2$S (Kovalt Server)"},
};

}  // namespace

// Written to be called from the initialiser of a namespace-scope constant, as the test does with
// kTexts. Initialisation order between units is not fixed by the language, so no caller may assume
// that it is the first or that its result is 1. What a caller can rely on is that the table has
// been handed over by the time its own call returns, when calls come one after another.
int registerMessages() {
  // The whole array is passed without a separate length, so a new row needs no count changed here.
  // It does need its sorted place: zeroconf_sm_daemon_stopped_sol comes before
  // zeroconf_sm_daemon_stopped_title because 's' sorts before 't'. English is the fourth text of a
  // row, not the first or second. All columns are plain strings, so a row with two languages
  // swapped still compiles and shows the wrong language.
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  // Read after first(), so that the present call is included in the number. The line is reached
  // whether or not the table was added, which is why later calls still raise the count. The test
  // depends on this when it expects two successive calls to differ by exactly one.
  return gTable.calls();
}

}  // namespace zeroconf
