/*
 * Keeps the chat feature's user-interface texts in five languages and hands them to the loc
 * library on request. They sit in one constant table, with a row for each key and a column for
 * each language, and registerMessages() passes that table over as a whole. Linking this code in
 * registers nothing by itself: the keys are known to loc only once registerMessages() has run.
 * gTable is the one piece of changing state; it decides whether a call hands the table over.
 */
#include "chat/chatMessages.h"

#include "loc/BuiltInTable.h"

namespace chat {

namespace {

// Shared by the calls of registerMessages(), so it must outlive them; a local object would forget
// earlier calls. In the table below, a new row has to go to its sorted place:
// "chat_optionsdlg_log_browse" comes before "chat_optionsdlg_log_browse_title", being its prefix,
// and that before "chat_optionsdlg_log_file", as 'b' is below 'f'. Keep a placeholder such as %S
// in all five columns. The & marks a menu's shortcut letter and may sit elsewhere in another
// language, as in "Ch&at..." and "Discussi&on...".
loc::BuiltInTableOnce gTable;

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"chat_app_name_r", "Kovalt Chat", "Kovalt Chat", "Kovalt Chat", "Kovalt Chat", "Kovalt Chat"},
    {"chat_auto_launch", "Das Chatfenster beim Beginn der Verbindungssitzung automatisch öffnen.",
     "Abrir automáticamente la ventana de chat al comenzar la sesión de conexión.",
     "Ouvrir automatiquement la fenêtre de discussion au début de la session de connexion.",
     "Automatically launch the chat window when the connection session commences.",
     "Abrir automaticamente a janela de chat quando a sessão de conexão começar."},
    {"chat_cchatgui_header",
     "Geben Sie unten Text ein, um mit der Person am Host-Computer oder mit anderen über Zel "
     "verbundenen Personen zu chatten.",
     "Escriba abajo para chatear con la persona del equipo host o con otras personas conectadas "
     "a él mediante Zel.",
     "Tapez ci-dessous pour discuter avec la personne sur l'ordinateur hôte ou avec d'autres "
     "personnes qui y sont connectées via Zel.",
     "Type below to chat with the person at the host computer or with other people connected to "
     "it via Zel.",
     "Digite abaixo para conversar com a pessoa no computador host ou com outras pessoas "
     "conectadas a ele via Zel."},
    {"chat_cchatgui_send", "Senden", "Enviar", "Envoyer", "Send", "Enviar"},
    {"chat_cfeaturechat_param_enable",
     "Einem verbundenen Benutzer das Chatten erlauben, sofern unterstützt.",
     "Permitir que un usuario conectado chatee, si se admite.",
     "Autoriser un utilisateur connecté à discuter, si c'est pris en charge.",
     "Allow a connected user to chat, if supported.",
     "Permitir que um usuário conectado converse, se houver suporte."},
    {"chat_chatrender_unknown_remote_user", "Remote-Benutzer", "Usuario remoto",
     "Utilisateur distant", "Remote user", "Usuário remoto"},
    {"chat_chatwindowimpl_local_format", "%S (Lokal)", "%S (Local)", "%S (Local)", "%S (Local)",
     "%S (Local)"},
    {"chat_chatwindowimpl_menu_options", "&Optionen...", "&Opciones...", "&Options...",
     "&Options...", "&Opções..."},
    {"chat_chatwindowimpl_menu_tools", "&Extras", "&Herramientas", "&Outils", "&Tools",
     "&Ferramentas"},
    {"chat_chatwindowimpl_title", "Kovalt Server - Chat", "Kovalt Server - Chat",
     "Kovalt Server - Discussion", "Kovalt Server - Chat", "Kovalt Server - Chat"},
    {"chat_cmodulechat_f8menu", "Ch&at...", "Ch&at...", "Discussi&on...", "Ch&at...", "Ch&at..."},
    {"chat_cmodulechat_ti", "Chat", "Chat", "Discussion", "Chat", "Chat"},
    {"chat_optionsdlg_days", "Tage", "días", "jours", "days", "dias"},
    {"chat_optionsdlg_file_filter", "XML-Dateien", "Archivos XML", "Fichiers XML", "XML files",
     "Arquivos XML"},
    {"chat_optionsdlg_history", "Chatverlauf", "Historial de chat", "Historique des discussions",
     "Chat history", "Histórico do chat"},
    {"chat_optionsdlg_keep_history", "Aufzubewahrender Verlauf:", "Historial que conservar:",
     "Historique à conserver :", "History to keep:", "Histórico a manter:"},
    {"chat_optionsdlg_log_browse", "&Durchsuchen...", "&Examinar...", "&Parcourir...", "&Browse...",
     "&Procurar..."},
    {"chat_optionsdlg_log_browse_title", "Protokoll speichern unter", "Guardar registro en",
     "Enregistrer le journal dans", "Save log to", "Salvar log em"},
    {"chat_optionsdlg_log_file", "Protokolldatei:", "Archivo de registro:", "Fichier journal :",
     "Log file:", "Arquivo de log:"},
    {"chat_optionsdlg_log_history", "Chatverlauf &protokollieren", "&Registrar historial de chat",
     "&Journaliser l'historique des discussions", "&Log chat history",
     "&Registrar histórico do chat"},
    {"chat_optionsdlg_messages", "Nachrichten", "mensajes", "messages", "messages", "mensagens"},
    {"chat_optionsdlg_title", "Kovalt Server - Chatoptionen", "Kovalt Server - Opciones de chat",
     "Kovalt Server - Options de discussion", "Kovalt Server - Chat options",
     "Kovalt Server - Opções de chat"},
    {"chat_param_enable", "Verbundenen Benutzern das Chatten erlauben.",
     "Permitir que los usuarios conectados chateen.",
     "Autoriser les utilisateurs connectés à discuter.", "Allow connected users to chat.",
     "Permitir que usuários conectados conversem."},
    {"chat_permission_desc", "Mit anderen Benutzern chatten", "Chatear con otros usuarios",
     "Discuter avec d'autres utilisateurs", "Chat with other users",
     "Conversar com outros usuários"},
    {"chat_suimodulechat_mi", "Chat...", "Chat...", "Discussion...", "Chat...", "Chat..."},
};

}  // namespace

// May be called again, for instance by several users of the chat texts: the gate in gTable keeps a
// repeat from adding the rows a second time.
int registerMessages() {
  // Ask first() before the hand-over, and only here, since its answer is what limits the adding.
  // The array has static storage, so pointers into it stay valid for as long as the program runs.
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  // Reached whether or not this call added the table. The result is gTable's count of calls,
  // neither a number of rows nor a sign of success.
  return gTable.calls();
}

}  // namespace chat
