#include "agent/agentMessages.h"

#include <atomic>

#include "loc/BuiltInTable.h"

namespace agent {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt. The keys keep
// the names they had when the agents' parameters were the server's.
const loc::BuiltInText kMessages[] = {
    {"svr_param_pollcursortime", "Wie oft die Zeigerbewegung abgefragt wird, in ms.",
     "Frecuencia de sondeo del movimiento del cursor, en ms.",
     "Fréquence d'interrogation des mouvements du curseur, en ms.",
     "How often to poll for cursor movement in ms.",
     "Frequência de sondagem do movimento do cursor, em ms."},
    {"svr_param_pollinterval", "Wie oft Bildschirmänderungen abgefragt werden, in ms.",
     "Frecuencia de sondeo de las actualizaciones de la pantalla, en ms.",
     "Fréquence d'interrogation des mises à jour de l'écran, en ms.",
     "How often to poll for display updates in ms.",
     "Frequência de sondagem das atualizações da tela, em ms."},
    {"svr_param_randr",
     "Kommagetrennte Liste von Bildschirmgeometrien, die über die RANDR-Erweiterung angeboten "
     "werden, sofern aktiviert.",
     "Lista separada por comas de geometrías de pantalla que se ofrecen mediante la extensión "
     "RANDR, si está habilitada.",
     "Liste, séparée par des virgules, des géométries d'affichage proposées via l'extension RANDR, "
     "si elle est activée.",
     "Comma-separated list of display geometries to make available via the RANDR extension, if "
     "enabled.",
     "Lista separada por vírgulas de geometrias de tela disponibilizadas pela extensão RANDR, se "
     "habilitada."},
    {"svr_param_sclipboardx11_polltime",
     "Wie oft die Zwischenablage auf Änderungen abgefragt wird, in ms.",
     "Frecuencia de sondeo de los cambios del portapapeles, en ms.",
     "Fréquence d'interrogation des modifications du presse-papiers, en ms.",
     "How often to poll for clipboard changes in ms.",
     "Frequência de sondagem das alterações da área de transferência, em ms."},
    {"svr_param_sclipboardx11_sendprimary",
     "Die Auswahl PRIMARY bevorzugt vor der Auswahl CLIPBOARD an das verbundene Gerät senden",
     "Enviar la selección PRIMARY al dispositivo conectado con preferencia a la selección "
     "CLIPBOARD",
     "Envoyer la sélection PRIMARY à l'appareil connecté de préférence à la sélection CLIPBOARD",
     "Send the PRIMARY selection to the connected device in preference to the CLIPBOARD selection",
     "Enviar a seleção PRIMARY ao dispositivo conectado em preferência à seleção CLIPBOARD"},
    {"svr_param_sdesktopx11_capturemethod",
     "Bildschirmänderungen mit der optimalen Methode (0), durch Abfragen (1) oder erzwungen über "
     "die DAMAGE-Erweiterung (2) erfassen. Die optimale Methode verwendet DAMAGE, wenn die "
     "Erweiterung aktiviert ist und reagiert.",
     "Capturar las actualizaciones de pantalla con el método óptimo (0), mediante sondeo (1) o "
     "forzando el uso de la extensión DAMAGE (2). El método óptimo usa DAMAGE si está habilitada y "
     "responde.",
     "Capturer les mises à jour de l'écran avec la méthode optimale (0), par interrogation (1) ou "
     "en forçant l'utilisation de l'extension DAMAGE (2). La méthode optimale utilise DAMAGE si "
     "elle est activée et réactive.",
     "Capture screen updates using the optimal method (0), by polling (1), or by forcing use of "
     "the DAMAGE extension (2). The optimal method uses DAMAGE if it is enabled and responsive.",
     "Capturar as atualizações da tela com o método ideal (0), por sondagem (1) ou forçando o uso "
     "da extensão DAMAGE (2). O método ideal usa DAMAGE se estiver habilitada e respondendo."},
    {"svr_param_sdisplay_displaydevice",
     "Der Name des Monitors, der verbundenen Benutzern übertragen wird, oder leer, um alle "
     "Monitore zu übertragen.",
     "El nombre del monitor que se transmite a los usuarios conectados, o vacío para transmitir "
     "todos los monitores.",
     "Le nom du moniteur transmis aux utilisateurs connectés, ou vide pour transmettre tous les "
     "moniteurs.",
     "The name of the monitor to remote to connected users, or empty to remote all monitors.",
     "O nome do monitor transmitido aos usuários conectados, ou vazio para transmitir todos os "
     "monitores."},
    {"wlr_param_maxclipboardsizewlr",
     "Höchstgröße der Zwischenablage des Desktops in Byte, die gelesen wird (0: unbegrenzt).",
     "Tamaño máximo, en bytes, del portapapeles del escritorio que se lee (0: sin límite).",
     "Taille maximale, en octets, du presse-papiers du bureau qui est lue (0 : sans limite).",
     "Largest desktop clipboard read, in bytes (0: no limit).",
     "Tamanho máximo, em bytes, da área de transferência da área de trabalho lida (0: sem "
     "limite)."},
};

loc::BuiltInTableOnce gTable;
std::atomic<int> gEntries{0};

}  // namespace

int registerMessages(void*) {
  if (!gTable.first()) return gTable.calls();
  gEntries = loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

int registeredMessageCount() {
  return gEntries;
}

}  // namespace agent
