#include "screenrecorder/screenrecorderMessages.h"

#include "loc/BuiltInTable.h"

namespace screenrecorder {

namespace {

loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"screenrecorder_notify_always", "Diese Sitzung wird aufgezeichnet.",
     "Esta sesión se está grabando.", "Cette session est en cours d'enregistrement.",
     "This session is being recorded.", "Esta sessão está sendo gravada."},
    {"screenrecorder_notify_always_param",
     "Eine dauerhafte Benachrichtigung anzeigen, während ein verbundener Benutzer die Sitzung "
     "aufzeichnet. Bei True wird der Parameter RecordNotifyDuration nicht verwendet.",
     "Mostrar una notificación continua mientras un usuario conectado graba la sesión. Si es "
     "True, no se usa el parámetro RecordNotifyDuration.",
     "Afficher une notification permanente pendant qu'un utilisateur connecté enregistre la "
     "session. Si True, le paramètre RecordNotifyDuration n'est pas utilisé.",
     "Display a continuous notification while the session is being recorded by a connected "
     "user. If this is True then the RecordNotifyDuration parameter is not used.",
     "Exibir uma notificação contínua enquanto a sessão estiver sendo gravada por um usuário "
     "conectado. Se for True, o parâmetro RecordNotifyDuration não será usado."},
    {"screenrecorder_notify_duration_param",
     "Anzeigedauer der Benachrichtigungen zur Sitzungsaufzeichnung in Sekunden, oder 0, um sie "
     "abzuschalten.",
     "Número de segundos durante los que se muestran las notificaciones de grabación de la "
     "sesión, o 0 para desactivarlas.",
     "Nombre de secondes d'affichage des notifications d'enregistrement de session, ou 0 pour "
     "les désactiver.",
     "The number of seconds to display session recording notification messages for, or 0 to "
     "disable notifications.",
     "O número de segundos para exibir as notificações de gravação da sessão, ou 0 para "
     "desativá-las."},
    {"screenrecorder_notify_started", "Benutzer \"%S\" hat begonnen, diese Sitzung aufzuzeichnen.",
     "El usuario \"%S\" ha empezado a grabar esta sesión.",
     "L'utilisateur \"%S\" a commencé à enregistrer cette session.",
     "User \"%S\" has started recording this session.",
     "O usuário \"%S\" começou a gravar esta sessão."},
    {"screenrecorder_notify_stopped",
     "Benutzer \"%S\" hat die Aufzeichnung dieser Sitzung beendet.",
     "El usuario \"%S\" ha dejado de grabar esta sesión.",
     "L'utilisateur \"%S\" a arrêté d'enregistrer cette session.",
     "User \"%S\" has stopped recording this session.",
     "O usuário \"%S\" parou de gravar esta sessão."},
    {"screenrecorder_param_enable", "Verbundenen Benutzern das Aufzeichnen von Sitzungen erlauben.",
     "Permitir que los usuarios conectados graben sesiones.",
     "Autoriser les utilisateurs connectés à enregistrer les sessions.",
     "Allow connected users to record sessions.",
     "Permitir que usuários conectados gravem sessões."},
    {"screenrecorder_param_server_query",
     "Für jeden verbundenen Benutzer, der eine Sitzungsaufzeichnung anfordert, eine Abfrage "
     "anzeigen, mit der die Aufzeichnung angenommen oder abgelehnt werden kann.",
     "Mostrar un aviso que identifique a cada usuario conectado que solicite grabar la sesión, "
     "para aceptar o rechazar la grabación.",
     "Afficher une invite identifiant chaque utilisateur connecté qui demande l'enregistrement "
     "de la session, afin de l'accepter ou de le refuser.",
     "Show a prompt identifying each connected user who requests session recording, enabling "
     "recording to be accepted or rejected.",
     "Mostrar um aviso identificando cada usuário conectado que solicitar a gravação da sessão, "
     "permitindo aceitar ou rejeitar a gravação."},
    {"screenrecorder_permission_desc", "Die Sitzung aufzeichnen", "Grabar la sesión",
     "Enregistrer la session", "Record the session", "Gravar a sessão"},
    {"screenrecorder_query_failed",
     "Der Benutzer des Computers konnte nicht um Erlaubnis zur Aufzeichnung gefragt werden",
     "No se pudo preguntar al usuario del equipo si permite la grabación",
     "Impossible de demander à l'utilisateur de l'ordinateur d'autoriser l'enregistrement",
     "Unable to query the computer user to allow recording",
     "Não foi possível perguntar ao usuário do computador se permite a gravação"},
    {"screenrecorder_query_timeout_fmt",
     "Wenn Sie in den nächsten %D Sekunden nichts tun, wird die Anfrage abgelehnt.",
     "Si no hace nada en los próximos %D segundos, se rechazará la solicitud.",
     "Si vous ne faites rien dans les %D prochaines secondes, la demande sera refusée.",
     "If you do nothing within the next %D seconds then the request will be denied.",
     "Se você não fizer nada nos próximos %D segundos, a solicitação será negada."},
    {"screenrecorder_query_title_fmt", "%S - Sitzungsaufzeichnung", "%S - Grabación de sesión",
     "%S - Enregistrement de session", "%S - Session Record", "%S - Gravação da sessão"},
    {"screenrecorder_query_user_html_fmt",
     "<b>Benutzer \"%S\" möchte diese Sitzung aufzeichnen.</b>",
     "<b>El usuario \"%S\" desea grabar esta sesión.</b>",
     "<b>L'utilisateur \"%S\" souhaite enregistrer cette session.</b>",
     "<b>User \"%S\" would like to record this session.</b>",
     "<b>O usuário \"%S\" deseja gravar esta sessão.</b>"},
    {"screenrecorder_remote_stop", "Der Benutzer des Computers hat die Aufzeichnung beendet.",
     "El usuario del equipo ha detenido la grabación.",
     "L'utilisateur de l'ordinateur a arrêté l'enregistrement.",
     "The computer user stopped the recording.", "O usuário do computador parou a gravação."},
};

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace screenrecorder
