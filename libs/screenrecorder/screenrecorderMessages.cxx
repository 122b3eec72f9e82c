/*
 * Holds the recording texts as two constant tables, one translated and one in English alone, and
 * adds both to the localisation catalogue once per process. Units that need the texts call
 * registerMessages; the shared gTable lets the first call through to loc::addBuiltInTable and
 * counts the later ones. Lookups then go by key through loc, where a null column falls back to the
 * English text. The two accessors hand out the same rows without registering them, so a caller can
 * walk the tables directly. A key belongs to one table only, and each table is kept in strcmp
 * order by itself.
 */
#include "screenrecorder/screenrecorderMessages.h"

#include "loc/BuiltInTable.h"

namespace screenrecorder {

namespace {

// The one piece of state that registerMessages calls share. It is reached from static initialisers
// of other units, whose order relative to this unit C++ leaves open, so it relies on being usable
// before this unit's own dynamic initialisation: a run-time constructor here could wipe out calls
// already counted. It covers both tables together, so a further table belongs under the same check
// and needs no counter of its own.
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

// The texts of the UI program and of recording itself, which the server
// only registers. They have English only: the other languages fall back to
// it rather than carry a copy that would pass for a translation.
const loc::BuiltInText kUiMessages[] = {
    {"screenrecorder_cmodule_disk_full", nullptr, nullptr, nullptr,
     "The disk is full. Session recording has stopped.", nullptr},
    {"screenrecorder_cmodule_disk_has_gone", nullptr, nullptr, nullptr,
     "The recording folder is no longer available. Session recording has stopped.", nullptr},
    {"screenrecorder_cmodule_disk_near_full", nullptr, nullptr, nullptr, "The disk is nearly full.",
     nullptr},
    {"screenrecorder_cmodule_disk_unavailable", nullptr, nullptr, nullptr,
     "The recording folder is not available.", nullptr},
    {"screenrecorder_cmodule_err_fmt", nullptr, nullptr, nullptr, "Session recording failed: %S",
     nullptr},
    {"screenrecorder_cmodule_fatal_error", nullptr, nullptr, nullptr,
     "Session recording stopped because of an error.", nullptr},
    {"screenrecorder_cmodule_msgbox_title", nullptr, nullptr, nullptr, "Session Record", nullptr},
    {"screenrecorder_cmodule_no_permission", nullptr, nullptr, nullptr,
     "You do not have permission to record this session.", nullptr},
    {"screenrecorder_cmodule_permission_revoked", nullptr, nullptr, nullptr,
     "Permission to record this session has been withdrawn.", nullptr},
    {"screenrecorder_cmodule_ti_disabled", nullptr, nullptr, nullptr,
     "Session recording is disabled", nullptr},
    {"screenrecorder_cmodule_ti_disk_full", nullptr, nullptr, nullptr,
     "Session recording stopped: disk full", nullptr},
    {"screenrecorder_cmodule_ti_recording", nullptr, nullptr, nullptr, "Recording session",
     nullptr},
    {"screenrecorder_cmodule_ti_server_permission", nullptr, nullptr, nullptr,
     "Waiting for permission to record", nullptr},
    {"screenrecorder_cmodule_ti_start", nullptr, nullptr, nullptr, "Start recording", nullptr},
    {"screenrecorder_cmodule_ti_stop", nullptr, nullptr, nullptr, "Stop recording", nullptr},
    {"screenrecorder_coptions_allow_dir_override", nullptr, nullptr, nullptr,
     "Allow the recording folder to be changed", nullptr},
    {"screenrecorder_coptions_choose_folder", nullptr, nullptr, nullptr,
     "Recording folder:", nullptr},
    {"screenrecorder_coptions_choose_folder_button", nullptr, nullptr, nullptr, "&Choose...",
     nullptr},
    {"screenrecorder_coptions_file_tag", nullptr, nullptr, nullptr, "File name tag:", nullptr},
    {"screenrecorder_coptions_folder_bad", nullptr, nullptr, nullptr,
     "The folder cannot be used for recordings.", nullptr},
    {"screenrecorder_coptions_new_file_on_size_increase", nullptr, nullptr, nullptr,
     "Start a new file when the screen size increases", nullptr},
    {"screenrecorder_coptions_record_all_sessions", nullptr, nullptr, nullptr,
     "Record all sessions", nullptr},
    {"screenrecorder_coptions_reset_folder_button", nullptr, nullptr, nullptr, "&Reset", nullptr},
    {"screenrecorder_coptions_server_name", nullptr, nullptr, nullptr, "Computer name", nullptr},
    {"screenrecorder_coptions_show_folder_button", nullptr, nullptr, nullptr, "&Show folder",
     nullptr},
    {"screenrecorder_coptions_title", nullptr, nullptr, nullptr, "Session Record options", nullptr},
    {"screenrecorder_coptions_toggle_recording", nullptr, nullptr, nullptr,
     "Start and stop recording with a key", nullptr},
    {"screenrecorder_f8menu", nullptr, nullptr, nullptr, "&Record session", nullptr},
    {"screenrecorder_od_notify_always", nullptr, nullptr, nullptr,
     "This session is being recorded.", nullptr},
    {"screenrecorder_od_notify_started", nullptr, nullptr, nullptr, "Session recording started.",
     nullptr},
    {"screenrecorder_od_notify_stopped", nullptr, nullptr, nullptr, "Session recording stopped.",
     nullptr},
    {"screenrecorder_param_codec", nullptr, nullptr, nullptr, "The video codec of recordings.",
     nullptr},
    {"screenrecorder_param_deadline", nullptr, nullptr, nullptr,
     "The time the encoder may spend on each frame.", nullptr},
    {"screenrecorder_param_default_directory", nullptr, nullptr, nullptr,
     "The folder recordings are saved in.", nullptr},
    {"screenrecorder_param_dir_override", nullptr, nullptr, nullptr,
     "Allow the recording folder to be changed.", nullptr},
    {"screenrecorder_param_encode_speed", nullptr, nullptr, nullptr, "The encoder's speed setting.",
     nullptr},
    {"screenrecorder_param_encoder_frame_rate", nullptr, nullptr, nullptr,
     "The frame rate the encoder is told.", nullptr},
    {"screenrecorder_param_encoding_frame_rate", nullptr, nullptr, nullptr,
     "The number of frames recorded per second.", nullptr},
    {"screenrecorder_param_image_align", nullptr, nullptr, nullptr,
     "The alignment of recorded frame sizes.", nullptr},
    {"screenrecorder_param_kfi", nullptr, nullptr, nullptr, "The interval between key frames.",
     nullptr},
    {"screenrecorder_param_lossless", nullptr, nullptr, nullptr, "Record without loss of quality.",
     nullptr},
    {"screenrecorder_param_new_file_on_size_increase", nullptr, nullptr, nullptr,
     "Start a new file when the screen size increases.", nullptr},
    {"screenrecorder_param_quality", nullptr, nullptr, nullptr, "The quality of recordings.",
     nullptr},
    {"screenrecorder_param_record_all_sessions", nullptr, nullptr, nullptr,
     "Record every session automatically.", nullptr},
    {"screenrecorder_param_scaled_width", nullptr, nullptr, nullptr,
     "The width recordings are scaled to, or 0 for the screen's own.", nullptr},
    {"screenrecorder_param_target_bitrate", nullptr, nullptr, nullptr,
     "The bit rate the encoder aims for.", nullptr},
    {"screenrecorder_param_toggle_recording", nullptr, nullptr, nullptr,
     "Allow recording to be started and stopped with a key.", nullptr},
    {"screenrecorder_query_allow", nullptr, nullptr, nullptr, "&Allow", nullptr},
    {"screenrecorder_query_deny", nullptr, nullptr, nullptr, "&Deny", nullptr},
    {"screenrecorder_query_header", nullptr, nullptr, nullptr, "Session recording request",
     nullptr},
    {"screenrecorder_query_od_html", nullptr, nullptr, nullptr,
     "<b>A connected user would like to record this session.</b>", nullptr},
    {"screenrecorder_querying", nullptr, nullptr, nullptr,
     "Asking the computer user for permission to record...", nullptr},
    {"screenrecorder_select_folder_browse_button", nullptr, nullptr, nullptr, "&Browse...",
     nullptr},
    {"screenrecorder_select_folder_default_button", nullptr, nullptr, nullptr, "&Default", nullptr},
    {"screenrecorder_select_folder_default_invalid", nullptr, nullptr, nullptr,
     "The default folder is not available.", nullptr},
    {"screenrecorder_select_folder_info", nullptr, nullptr, nullptr,
     "Choose the folder to save recordings in.", nullptr},
    {"screenrecorder_select_folder_select", nullptr, nullptr, nullptr, "&Select", nullptr},
    {"screenrecorder_select_folder_title", nullptr, nullptr, nullptr, "Select recording folder",
     nullptr},
};

}  // namespace

// Rows of this table need all five columns. The columns are positional, so a row with Spanish and
// French swapped still compiles and shows the wrong language. Each translation must keep the
// placeholders of the English text: screenrecorder_query_timeout_fmt has one %D in all five.
// screenrecorder_query_user_html_fmt is markup, so the user name has to be escaped before it goes
// in, whereas screenrecorder_notify_started is plain text and shows a name such as a<b unchanged.
// A key sorts before a longer one that begins with it: screenrecorder_notify_always, then
// screenrecorder_notify_always_param.
std::span<const loc::BuiltInText> messageTable() {
  // The span takes its length from the array, 13 rows now, so a new row needs no change here. The
  // catalogue test does count the keys of both tables, 13 + 58 = 71, and its total must move with
  // them. The array has static storage, so the view stays valid for the whole run and the caller
  // has nothing to free.
  return kMessages;
}

// In these rows only the fourth text, English, is set: three nulls stand before it and one after.
// The null is what makes a lookup fall back, so under de_DE the key screenrecorder_query_allow
// gives "&Allow". English itself must not be null, as there is nothing behind it to fall back to.
// A row that gains translations needs all of them and moves to kMessages, since the test expects a
// table to be either fully translated or English alone.
std::span<const loc::BuiltInText> uiMessageTable() {
  // Byte order, not dictionary order, places the rows here too: '_' (0x5F) is less than 'i'
  // (0x69), so screenrecorder_query_od_html comes before screenrecorder_querying.
  return kUiMessages;
}

// Units may call this in whatever order they are initialised: the one that comes first registers
// both tables, so none depends on another having run. With three calling units the results are 1,
// 2 and 3, and the tables are added during the first call alone. Returning a value also lets a
// unit make the call as the initialiser of a namespace-scope variable, which a void function would
// not allow.
int registerMessages() {
  // The check comes before calls() is read, so that the number returned below includes this call.
  // Without it, each further unit would add the same 71 keys again.
  if (gTable.first()) {
    // The tables are added separately because their keys interleave: screenrecorder_param_enable
    // from this one sorts between screenrecorder_param_dir_override and
    // screenrecorder_param_encode_speed of the other. Joined end to end they would no longer be in
    // ascending order.
    loc::addBuiltInTable(kMessages);
    // No key occurs in both tables, so neither call brings a second text for a key of the other.
    // Similar keys are distinct texts: screenrecorder_notify_started names the user through %S,
    // while screenrecorder_od_notify_started in this table has no placeholder and needs no name.
    loc::addBuiltInTable(kUiMessages);
  }
  // Reached whether or not this call registered anything; a result above 1 tells the caller that
  // an earlier call had already entered the block above.
  return gTable.calls();
}

}  // namespace screenrecorder
