#include "smisc/smiscMessages.h"

#include "loc/BuiltInTable.h"

namespace smisc {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"smisc_bindtoaddress_param_iplistenaddresses",
     "Durch Kommas getrennte Liste der IP-Adressen, auf denen TCP/UDP-Verbindungen angenommen "
     "werden, oder leer, um auf allen verfügbaren IP-Adressen zu warten. Dieser Parameter wird "
     "ignoriert, wenn der Parameter localhost auf True gesetzt ist.",
     "Lista separada por comas de las direcciones IP en las que escuchar conexiones TCP/UDP, o "
     "vacía para escuchar en todas las direcciones IP disponibles. Este parámetro se ignora si el "
     "parámetro localhost está establecido en True.",
     "Liste, séparée par des virgules, des adresses IP sur lesquelles écouter les connexions "
     "TCP/UDP, ou vide pour écouter sur toutes les adresses IP disponibles. Ce paramètre est "
     "ignoré si le paramètre localhost vaut True.",
     "Comma-separated list of IP addresses on which to listen for TCP/UDP connections, or empty "
     "to listen on all available IP addresses. Note this parameter is ignored if the localhost "
     "parameter is set to True.",
     "Lista separada por vírgulas dos endereços IP nos quais escutar conexões TCP/UDP, ou vazia "
     "para escutar em todos os endereços IP disponíveis. Este parâmetro é ignorado se o parâmetro "
     "localhost estiver definido como True."},
    {"smisc_cmdlineconfigfile_usage", "Parameter aus DATEI laden.",
     "Cargar parámetros desde ARCHIVO.", "Charger les paramètres depuis FICHIER.",
     "Load parameters from FILE.", "Carregar parâmetros de ARQUIVO."},
    {"smisc_corestatus_connnotify_timmeout",
     "Die Anzahl der Sekunden, für die Verbindungs- und Trennungsmeldungen angezeigt werden, "
     "oder 0, um die Meldungen abzuschalten.",
     "El número de segundos durante los que se muestran los mensajes de conexión y desconexión, "
     "o 0 para desactivar los mensajes.",
     "Le nombre de secondes pendant lesquelles les messages de connexion et de déconnexion sont "
     "affichés, ou 0 pour désactiver les messages.",
     "The number of seconds to display connection and disconnection notification messages for, "
     "or 0 to disable notifications.",
     "O número de segundos durante os quais as mensagens de conexão e desconexão são exibidas, ou "
     "0 para desativar as mensagens."},
    {"smisc_corestatus_connnotifyalways",
     "Verbindungs- und Trennungsmeldungen immer anzeigen, auch wenn das Statusfenster geöffnet "
     "ist.",
     "Mostrar siempre los mensajes de conexión y desconexión, incluso con la ventana de estado "
     "abierta.",
     "Toujours afficher les messages de connexion et de déconnexion, même lorsque la fenêtre "
     "d'état est ouverte.",
     "Always show connection and disconnection notification messages, even while the status "
     "dialog is open.",
     "Sempre exibir as mensagens de conexão e desconexão, mesmo com a janela de status aberta."},
    {"smisc_corestatus_connnotifystyle",
     "Der Stil der Verbindungs- und Trennungsmeldungen. Geben Sie eine durch Kommas getrennte "
     "Liste aus keinem oder mehreren von Movable,Closable,Minimizable,NoSystem an.",
     "El estilo de los mensajes de conexión y desconexión. Especifique una lista separada por "
     "comas de cero o más de Movable,Closable,Minimizable,NoSystem.",
     "Le style des messages de connexion et de déconnexion. Indiquez une liste, séparée par des "
     "virgules, de zéro ou plusieurs valeurs parmi Movable,Closable,Minimizable,NoSystem.",
     "The style of connection and disconnection notification messages. Specify a "
     "comma-separated list of zero or more of Movable,Closable,Minimizable,NoSystem.",
     "O estilo das mensagens de conexão e desconexão. Especifique uma lista separada por "
     "vírgulas de zero ou mais de Movable,Closable,Minimizable,NoSystem."},
    {"smisc_corestatus_disable_close",
     "Verhindert, dass Benutzer Kovalt Server über das Statusfenster oder das "
     "Benachrichtigungssymbol beenden.",
     "Impide que los usuarios detengan Kovalt Server desde la ventana de estado o el icono de "
     "notificación.",
     "Empêche les utilisateurs d'arrêter Kovalt Server depuis la fenêtre d'état ou l'icône de "
     "notification.",
     "Prevent users from stopping Kovalt Server from the status dialog or the notification icon.",
     "Impede que os usuários parem o Kovalt Server pela janela de status ou pelo ícone de "
     "notificação."},
    {"smisc_corestatus_disable_options",
     "Verhindert, dass Benutzer die Optionen von Kovalt Server über das Statusfenster oder das "
     "Benachrichtigungssymbol ändern.",
     "Impide que los usuarios cambien las opciones de Kovalt Server desde la ventana de estado o "
     "el icono de notificación.",
     "Empêche les utilisateurs de modifier les options de Kovalt Server depuis la fenêtre d'état "
     "ou l'icône de notification.",
     "Prevent users from changing Kovalt Server options from the status dialog or the "
     "notification icon.",
     "Impede que os usuários alterem as opções do Kovalt Server pela janela de status ou pelo "
     "ícone de notificação."},
    {"smisc_corestatus_disable_trayicon",
     "Das Benachrichtigungssymbol von Kovalt Server anzeigen (0), ausblenden, solange niemand "
     "verbunden ist (1), oder immer ausblenden (2).",
     "Mostrar el icono de notificación de Kovalt Server (0), ocultarlo mientras no haya nadie "
     "conectado (1) u ocultarlo siempre (2).",
     "Afficher l'icône de notification de Kovalt Server (0), la masquer tant que personne n'est "
     "connecté (1), ou toujours la masquer (2).",
     "Show the Kovalt Server notification icon (0), hide it while nobody is connected (1), or "
     "always hide it (2).",
     "Exibir o ícone de notificação do Kovalt Server (0), ocultá-lo enquanto ninguém estiver "
     "conectado (1) ou ocultá-lo sempre (2)."},
    {"smisc_corestatus_quitonclose",
     "Kovalt Server beenden, wenn das Statusfenster geschlossen wird.",
     "Detener Kovalt Server al cerrar la ventana de estado.",
     "Arrêter Kovalt Server à la fermeture de la fenêtre d'état.",
     "Stop Kovalt Server when the status dialog is closed.",
     "Parar o Kovalt Server ao fechar a janela de status."},
    {"smisc_ctrlcomms_disconnect_usage", "Trennt alle Benutzer von einem laufenden Kovalt Server.",
     "Desconecta a todos los usuarios de un Kovalt Server en ejecución.",
     "Déconnecte tous les utilisateurs d'un Kovalt Server en cours d'exécution.",
     "Disconnect all users from an existing Kovalt Server.",
     "Desconecta todos os usuários de um Kovalt Server em execução."},
    {"smisc_ctrlcomms_getconfig_usage",
     "Gibt die Parameter eines laufenden Kovalt Server aus, oder nur den genannten.",
     "Muestra los parámetros de un Kovalt Server en ejecución, o solo el indicado.",
     "Affiche les paramètres d'un Kovalt Server en cours d'exécution, ou seulement celui indiqué.",
     "Print the parameters of an existing Kovalt Server, or only the one named.",
     "Mostra os parâmetros de um Kovalt Server em execução, ou apenas o indicado."},
    {"smisc_ctrlcomms_getconnections_usage",
     "Gibt die mit einem laufenden Kovalt Server verbundenen Benutzer aus.",
     "Muestra los usuarios conectados a un Kovalt Server en ejecución.",
     "Affiche les utilisateurs connectés à un Kovalt Server en cours d'exécution.",
     "Print the users connected to an existing Kovalt Server.",
     "Mostra os usuários conectados a um Kovalt Server em execução."},
    {"smisc_ctrlcomms_reload_usage",
     "Lässt einen laufenden Kovalt Server seine Parameter neu laden.",
     "Hace que un Kovalt Server en ejecución vuelva a cargar sus parámetros.",
     "Fait recharger ses paramètres à un Kovalt Server en cours d'exécution.",
     "Make an existing Kovalt Server reload its parameters.",
     "Faz um Kovalt Server em execução recarregar seus parâmetros."},
    {"smisc_ctrlcomms_setconfig_usage",
     "Setzt Parameter eines laufenden Kovalt Server aus %S (- für die Standardeingabe).",
     "Establece parámetros de un Kovalt Server en ejecución a partir de %S (- para la entrada "
     "estándar).",
     "Définit des paramètres d'un Kovalt Server en cours d'exécution à partir de %S (- pour "
     "l'entrée standard).",
     "Set parameters of an existing Kovalt Server from %S (- for standard input).",
     "Define parâmetros de um Kovalt Server em execução a partir de %S (- para a entrada padrão)."},
    {"smisc_ctrlcomms_showstatus_usage", "Zeigt den Statusdialog eines laufenden Kovalt Server an.",
     "Muestra el cuadro de diálogo de estado de un Kovalt Server en ejecución.",
     "Affiche la boîte de dialogue d'état d'un Kovalt Server en cours d'exécution.",
     "Show the status dialog of an existing Kovalt Server.",
     "Mostra a caixa de diálogo de status de um Kovalt Server em execução."},
    {"smisc_ctrlcomms_stop_usage", "Beendet einen laufenden Kovalt Server.",
     "Detiene un Kovalt Server en ejecución.", "Arrête un Kovalt Server en cours d'exécution.",
     "Stop an existing Kovalt Server.", "Para um Kovalt Server em execução."},
    {"smisc_instancecontrol_existing_found", "Laufender Server gefunden; Programm wird beendet.",
     "Se ha encontrado un servidor en ejecución; saliendo.", "Serveur existant trouvé ; fermeture.",
     "Existing server found; exiting.", "Servidor existente encontrado; saindo."},
    {"smisc_instancecontrol_usage", "Startet Kovalt Server auch dann, wenn bereits einer läuft.",
     "Inicia Kovalt Server aunque ya haya uno en ejecución.",
     "Démarre Kovalt Server même si un autre est déjà en cours d'exécution.",
     "Start Kovalt Server even if one is already running.",
     "Inicia o Kovalt Server mesmo que já haja um em execução."},
    // Direct listening over TCP and UDP.
    {"smisc_iplisten_event_ip_addr_desc",
     "Dieses Gerät nimmt ZEL-Verbindungen an, seine IP-Adressen lassen sich derzeit aber nicht "
     "ermitteln.",
     "Este dispositivo acepta conexiones ZEL, pero ahora mismo no es posible determinar sus "
     "direcciones IP.",
     "Cet appareil accepte les connexions ZEL, mais il n'est pas possible pour le moment de "
     "déterminer ses adresses IP.",
     "This device is accepting ZEL connections but it is not currently possible to determine its "
     "IP addresses.",
     "Este dispositivo está aceitando conexões ZEL, mas no momento não é possível determinar seus "
     "endereços IP."},
    {"smisc_iplisten_event_ip_addr_sol",
     "Stellen Sie sicher, dass der Computer mit einem Netzwerk verbunden ist.",
     "Asegúrese de que el equipo está conectado a una red.",
     "Vérifiez que l'ordinateur est connecté à un réseau.",
     "Please make sure the computer is connected to a network.",
     "Verifique se o computador está conectado a uma rede."},
    {"smisc_iplisten_event_ip_addr_title", "IP-Adressen können nicht ermittelt werden",
     "No se pueden determinar las direcciones IP", "Impossible de déterminer les adresses IP",
     "IP addresses cannot be determined", "Não é possível determinar os endereços IP"},
    {"smisc_iplisten_event_ip_parse_err_desc",
     "Der Parameter IpListenAddresses enthält einen Wert, der keine IP-Adresse ist.",
     "El parámetro IpListenAddresses contiene un valor que no es una dirección IP.",
     "Le paramètre IpListenAddresses contient une valeur qui n'est pas une adresse IP.",
     "The IpListenAddresses parameter contains a value that is not an IP address.",
     "O parâmetro IpListenAddresses contém um valor que não é um endereço IP."},
    {"smisc_iplisten_event_ip_parse_err_sol",
     "Geben Sie mindestens eine gültige IP-Adresse dieses Geräts an, oder lassen Sie den "
     "Parameter leer, um auf allen zu warten.",
     "Para resolver este problema, indique al menos una dirección IP válida de este dispositivo, "
     "o deje el parámetro vacío para escuchar en todas.",
     "Pour résoudre ce problème, indiquez au moins une adresse IP valide de cet appareil, ou "
     "laissez le paramètre vide pour écouter sur toutes.",
     "To resolve this issue, specify at least one valid IP address this device owns, or leave "
     "the parameter empty to listen on all.",
     "Para resolver este problema, especifique pelo menos um endereço IP válido deste "
     "dispositivo, ou deixe o parâmetro vazio para escutar em todos."},
    {"smisc_iplisten_event_ip_parse_err_title",
     "Direkte ZEL-Verbindungen über %S können nicht angenommen werden",
     "No se pueden escuchar conexiones ZEL directas sobre %S",
     "Impossible d'écouter les connexions ZEL directes sur %S",
     "Cannot listen for direct ZEL connections over %S",
     "Não é possível escutar conexões ZEL diretas por %S"},
    {"smisc_iplisten_event_rfb_err_desc",
     "Möglicherweise enthält der Parameter IpListenAddresses eine IP-Adresse, die diesem Gerät "
     "nicht gehört.",
     "Puede deberse a que el parámetro IpListenAddresses contiene una dirección IP que no "
     "pertenece a este dispositivo.",
     "Le paramètre IpListenAddresses contient peut-être une adresse IP qui n'appartient pas à cet "
     "appareil.",
     "This may be because the IpListenAddresses parameter contains an IP address that this "
     "device does not own.",
     "Isso pode ocorrer porque o parâmetro IpListenAddresses contém um endereço IP que não "
     "pertence a este dispositivo."},
    {"smisc_iplisten_event_rfb_err_inuse_desc",
     "Der Port für direkte Verbindungen wird von einem anderen Programm oder Dienst verwendet. "
     "Zum Beispiel lauscht möglicherweise bereits ZEL-kompatible Serversoftware eines "
     "Drittanbieters auf diesem Port.",
     "El puerto en el que recibir conexiones directas lo está usando otro programa o servicio. "
     "Por ejemplo, puede que un software de servidor compatible con ZEL de otro fabricante ya "
     "esté escuchando en este puerto.",
     "Le port de réception des connexions directes est utilisé par un autre programme ou "
     "service. Par exemple, un logiciel serveur compatible ZEL d'un autre éditeur écoute "
     "peut-être déjà sur ce port.",
     "The port on which to receive direct connections is in use by another program or service. "
     "For example, it may be that ZEL-compatible Server software from a third party is already "
     "listening on this port.",
     "A porta na qual receber conexões diretas está em uso por outro programa ou serviço. Por "
     "exemplo, pode ser que um software de servidor compatível com ZEL de terceiros já esteja "
     "escutando nesta porta."},
    {"smisc_iplisten_event_rfb_err_inuse_sol",
     "Ändern Sie das andere Programm oder den anderen Dienst, oder wählen Sie einen neuen, "
     "eindeutigen Port.",
     "Para resolver este problema, cambie el otro programa o servicio, o seleccione un puerto "
     "nuevo y único.",
     "Pour résoudre ce problème, modifiez l'autre programme ou service, ou choisissez un nouveau "
     "port unique.",
     "To resolve this issue, change the other program or service, or select a new, unique port.",
     "Para resolver este problema, altere o outro programa ou serviço, ou selecione uma porta "
     "nova e exclusiva."},
    {"smisc_iplisten_event_rfb_err_inuse_title",
     "Portkonflikt verhindert direkte ZEL-Verbindungen über %S",
     "Un conflicto de puertos impide las conexiones ZEL directas sobre %S",
     "Un conflit de port empêche les connexions ZEL directes sur %S",
     "Port conflict preventing direct ZEL connections over %S",
     "Conflito de porta impedindo conexões ZEL diretas por %S"},
    {"smisc_iplisten_event_rfb_err_sol",
     "Prüfen Sie zuerst den Parameter IpListenAddresses und stellen Sie sicher, dass er nur "
     "IP-Adressen dieses Geräts enthält. Wenn das Problem dadurch nicht behoben wird, wenden Sie "
     "sich an den Support.",
     "En primer lugar, examine el parámetro IpListenAddresses y asegúrese de que solo contiene "
     "direcciones IP asignadas a este dispositivo. Si así no se resuelve el problema, póngase en "
     "contacto con el soporte técnico.",
     "Examinez d'abord le paramètre IpListenAddresses et vérifiez qu'il ne contient que des "
     "adresses IP attribuées à cet appareil. Si le problème persiste, contactez le support.",
     "In the first instance, examine the IpListenAddresses parameter and make sure it only "
     "contains IP addresses assigned to this device. If this does not resolve the issue, contact "
     "Support.",
     "Em primeiro lugar, examine o parâmetro IpListenAddresses e verifique se ele contém apenas "
     "endereços IP atribuídos a este dispositivo. Se isso não resolver o problema, entre em "
     "contato com o suporte."},
    {"smisc_iplisten_event_rfb_err_title",
     "Direkte ZEL-Verbindungen über %S können nicht angenommen werden",
     "No se pueden escuchar conexiones ZEL directas sobre %S",
     "Impossible d'écouter les connexions ZEL directes sur %S",
     "Cannot listen for direct ZEL connections over %S",
     "Não é possível escutar conexões ZEL diretas por %S"},
    {"smisc_iplisten_param_acceptrfb", "Direkte ZEL-Verbindungen über TCP/UDP erlauben.",
     "Permitir conexiones ZEL directas sobre TCP/UDP.",
     "Autoriser les connexions ZEL directes sur TCP/UDP.",
     "Allow direct ZEL connections over TCP/UDP.", "Permitir conexões ZEL diretas por TCP/UDP."},
    {"smisc_iplisten_param_localhostonly",
     "Direkte ZEL-Verbindungen auf solche beschränken, die von diesem Gerät ausgehen.",
     "Limitar las conexiones ZEL directas a las que se originan en este dispositivo.",
     "Limiter les connexions ZEL directes à celles provenant de cet appareil.",
     "Restrict direct ZEL connections to those originating from this device.",
     "Restringir as conexões ZEL diretas às originadas neste dispositivo."},
    {"smisc_iplisten_param_protocols",
     "Liste der Protokolle, über die direkte Verbindungen angenommen werden (UDP, TCP)",
     "Lista de protocolos por los que aceptar conexiones directas (UDP, TCP)",
     "Liste des protocoles par lesquels accepter les connexions directes (UDP, TCP)",
     "List of protocols via which to accept direct connections (UDP, TCP)",
     "Lista de protocolos pelos quais aceitar conexões diretas (UDP, TCP)"},
    {"smisc_iplisten_param_rfbport", "Port, auf dem direkte ZEL-Verbindungen angenommen werden.",
     "Puerto en el que aceptar conexiones ZEL directas.",
     "Port sur lequel accepter les connexions ZEL directes.",
     "Port on which to accept direct ZEL connections.",
     "Porta na qual aceitar conexões ZEL diretas."},
    {"smisc_permissionscontrol_param_permissions",
     "Eine durch Kommas getrennte Liste der Berechtigungen verbundener Benutzer. Jeder Eintrag hat "
     "die Form BENUTZER_ODER_GRUPPE:BERECHTIGUNGEN.",
     "Una lista separada por comas de los permisos de los usuarios conectados. Cada entrada tiene "
     "la forma USUARIO_O_GRUPO:PERMISOS.",
     "Une liste, séparée par des virgules, des autorisations des utilisateurs connectés. Chaque "
     "entrée est de la forme UTILISATEUR_OU_GROUPE:AUTORISATIONS.",
     "A comma-separated list of permissions for connected users. Each entry in the list is of the "
     "form USER_OR_GROUP:PERMISSIONS.",
     "Uma lista separada por vírgulas das permissões dos usuários conectados. Cada entrada tem a "
     "forma USUARIO_OU_GRUPO:PERMISSOES."},
    {"smisc_queryconnect_already", "Eine andere Verbindung wird gerade geprüft.",
     "Se está evaluando otra conexión en este momento.",
     "Une autre connexion est en cours d'évaluation.",
     "Another connection is currently being assessed.",
     "Outra conexão está sendo avaliada no momento."},
    {"smisc_queryconnect_failed",
     "Der Benutzer des Computers konnte nicht gefragt werden, ob er die Verbindung annimmt",
     "No se pudo preguntar al usuario del equipo si acepta la conexión",
     "Impossible de demander à l'utilisateur de l'ordinateur d'accepter la connexion",
     "Unable to query the computer user to accept the connection",
     "Não foi possível perguntar ao usuário do computador se aceita a conexão"},
    {"smisc_queryconnect_param_message",
     "Eine Nachricht, die dem Benutzer des Computers bei der Abfrage einer Verbindung angezeigt "
     "wird.",
     "Un mensaje que se muestra al usuario del equipo al consultarle sobre una conexión.",
     "Un message montré à l'utilisateur de l'ordinateur lorsqu'une connexion lui est soumise.",
     "A message shown to the computer user when they are asked about a connection.",
     "Uma mensagem mostrada ao usuário do computador quando ele é consultado sobre uma conexão."},
    {"smisc_queryconnect_param_queryconnect",
     "Den Benutzer des Computers fragen, ob er jede eingehende Verbindung annimmt.",
     "Preguntar al usuario del equipo si acepta cada conexión entrante.",
     "Demander à l'utilisateur de l'ordinateur d'accepter chaque connexion entrante.",
     "Prompt the computer user to accept each incoming connection.",
     "Perguntar ao usuário do computador se aceita cada conexão de entrada."},
    {"smisc_queryconnect_param_queryifloggedon",
     "Den Benutzer des Computers nur fragen, wenn jemand angemeldet ist; sonst Verbindungen "
     "ohne Abfrage annehmen.",
     "Preguntar al usuario del equipo solo si hay alguien conectado; si no, aceptar las "
     "conexiones sin preguntar.",
     "Ne demander à l'utilisateur de l'ordinateur que si quelqu'un a ouvert une session ; sinon "
     "accepter les connexions sans demander.",
     "Only prompt the computer user if someone is logged on; otherwise accept connections "
     "without asking.",
     "Perguntar ao usuário do computador apenas se alguém estiver conectado; caso contrário, "
     "aceitar as conexões sem perguntar."},
    {"smisc_queryconnect_param_queryofferviewonly",
     "Dem Benutzer des Computers anbieten, eine Verbindung nur zum Ansehen anzunehmen.",
     "Ofrecer al usuario del equipo aceptar una conexión solo para ver.",
     "Proposer à l'utilisateur de l'ordinateur d'accepter une connexion en lecture seule.",
     "Offer the computer user the choice to accept a connection as view-only.",
     "Oferecer ao usuário do computador a opção de aceitar uma conexão apenas para visualização."},
    {"smisc_queryconnect_param_timeout",
     "Anzahl der Sekunden, die die Abfrage angezeigt wird, bevor QueryTimeoutRights gilt; 0 "
     "fragt nicht.",
     "Número de segundos que se muestra la consulta antes de aplicar QueryTimeoutRights; 0 no "
     "pregunta.",
     "Nombre de secondes pendant lesquelles la demande reste affichée avant que "
     "QueryTimeoutRights s'applique ; 0 ne demande pas.",
     "Number of seconds to show the prompt for before QueryTimeoutRights apply; 0 does not "
     "prompt.",
     "Número de segundos em que a consulta é mostrada antes que QueryTimeoutRights se aplique; 0 "
     "não pergunta."},
    {"smisc_queryconnect_param_timeoutrights",
     "Die Berechtigungen für Verbindungen, die nicht innerhalb von QueryConnectTimeout Sekunden "
     "angenommen oder abgelehnt werden. Leer lassen, um solche Verbindungen abzulehnen.",
     "Los permisos de las conexiones que no se aceptan ni rechazan en QueryConnectTimeout "
     "segundos. Déjelo vacío para rechazar esas conexiones.",
     "Les autorisations des connexions qui ne sont ni acceptées ni refusées dans les "
     "QueryConnectTimeout secondes. Laissez vide pour refuser ces connexions.",
     "Specify the permissions for connections which are not accepted or rejected within "
     "QueryConnectTimeout seconds. Leave empty to reject connections.",
     "As permissões das conexões que não são aceitas nem rejeitadas em QueryConnectTimeout "
     "segundos. Deixe vazio para rejeitar essas conexões."},
    {"smisc_rootsecurity_param_rootsecurity",
     "Die Sicherheitsphase eingehender Verbindungen im Root-Hilfsprozess ausführen und den "
     "privaten Schlüssel des Servers dort aufbewahren, wenn der Server über das privilegierte "
     "Startprogramm gestartet wurde.",
     "Ejecutar la fase de seguridad de las conexiones entrantes, y guardar la clave privada del "
     "servidor, en el proceso auxiliar de root cuando el servidor se inició mediante el lanzador "
     "con privilegios.",
     "Exécuter la phase de sécurité des connexions entrantes, et conserver la clé privée du "
     "serveur, dans le processus auxiliaire root lorsque le serveur a été démarré par le lanceur "
     "privilégié.",
     "Run the security phase of incoming connections, and keep the server's private key, in the "
     "root coprocess when the server was started through the privileged launcher.",
     "Executar a fase de segurança das conexões de entrada, e guardar a chave privada do "
     "servidor, no processo auxiliar de root quando o servidor foi iniciado pelo iniciador "
     "privilegiado."},
    {"smisc_rsakey_event_no_signature_desc",
     "Kovalt Server hat keinen privaten Schlüssel und kann sich Kovalt Viewer gegenüber nicht "
     "ausweisen. Verschlüsselte Verbindungen sind nicht möglich.",
     "Kovalt Server no tiene clave privada y no puede identificarse ante Kovalt Viewer. No es "
     "posible establecer conexiones cifradas.",
     "Kovalt Server n'a pas de clé privée et ne peut pas s'identifier auprès de Kovalt Viewer. Les "
     "connexions chiffrées sont impossibles.",
     "Kovalt Server has no private key and cannot identify itself to Kovalt Viewer. Encrypted "
     "connections are not possible.",
     "O Kovalt Server não tem chave privada e não pode se identificar para o Kovalt Viewer. "
     "Conexões criptografadas não são possíveis."},
    {"smisc_rsakey_event_no_signature_sol",
     "Um dieses Problem zu beheben, erzeugen Sie mit der Option -generatekeys einen neuen "
     "Schlüssel.",
     "Para resolver este problema, genere una clave nueva con la opción -generatekeys.",
     "Pour résoudre ce problème, générez une nouvelle clé avec l'option -generatekeys.",
     "To resolve this issue, generate a new key with the -generatekeys option.",
     "Para resolver este problema, gere uma nova chave com a opção -generatekeys."},
    {"smisc_rsakey_event_no_signature_title", "Kein privater Schlüssel für Kovalt Server",
     "No hay clave privada para Kovalt Server", "Aucune clé privée pour Kovalt Server",
     "No private key for Kovalt Server", "Nenhuma chave privada para o Kovalt Server"},
    {"smisc_rsakey_generating", "Sicherer Schlüssel wird erzeugt.  Bitte warten...",
     "Generando clave segura.  Espere...", "Génération de la clé sécurisée.  Veuillez patienter...",
     "Generating secure key.  Please wait...", "Gerando chave segura.  Aguarde..."},
    {"smisc_rsakeyfile_param_privatekeyfile",
     "Die Datei, die den privaten RSA-Schlüssel von Kovalt Server enthält.",
     "El archivo que contiene la clave privada RSA de Kovalt Server.",
     "Le fichier contenant la clé privée RSA de Kovalt Server.",
     "The file holding the RSA private key of Kovalt Server.",
     "O arquivo que contém a chave privada RSA do Kovalt Server."},
    {"smisc_rsakeygenerate_usage",
     "Erzeugt den privaten Schlüssel, falls keiner vorhanden ist; mit force wird er ersetzt.",
     "Genera la clave privada si no existe; con force la sustituye.",
     "Génère la clé privée s'il n'y en a pas ; avec force, la remplace.",
     "Generate the private key if there is none; with force, replace it.",
     "Gera a chave privada se não houver nenhuma; com force, substitui-a."},
    {"smisc_securityzelauth_event_no_password_desc",
     "Kovalt Server wurde für die ZEL-Authentifizierung konfiguriert, aber es wurde kein Kennwort "
     "festgelegt. Benutzer können keine Verbindung herstellen.",
     "Kovalt Server se ha configurado para usar la autenticación ZEL, pero no se ha especificado "
     "ninguna contraseña. Los usuarios no podrán conectarse.",
     "Kovalt Server a été configuré pour utiliser l'authentification ZEL, mais aucun mot de passe "
     "n'a été spécifié. Les utilisateurs ne pourront pas se connecter.",
     "Kovalt Server has been configured to use ZEL authentication, but no password has been "
     "specified. Users will not be able to connect.",
     "O Kovalt Server foi configurado para usar a autenticação ZEL, mas nenhuma senha foi "
     "especificada. Os usuários não poderão se conectar."},
    {"smisc_securityzelauth_event_no_password_sol",
     "Um dieses Problem zu beheben, konfigurieren Sie die ZEL-Authentifizierung mit einem "
     "Kennwort.",
     "Para resolver este problema, configure la autenticación ZEL para especificar una "
     "contraseña.",
     "Pour résoudre ce problème, configurez l'authentification ZEL afin de spécifier un mot de "
     "passe.",
     "To resolve this issue, configure ZEL authentication to specify a password.",
     "Para resolver este problema, configure a autenticação ZEL para especificar uma senha."},
    {"smisc_securityzelauth_event_no_password_title",
     "Kein Kennwort für die ZEL-Authentifizierung angegeben",
     "No se ha especificado ninguna contraseña para la autenticación ZEL",
     "Aucun mot de passe spécifié pour l'authentification ZEL",
     "No password specified for ZEL authentication",
     "Nenhuma senha especificada para a autenticação ZEL"},
    {"smisc_service_not_directly",
     "Kovalt Server im Dienstmodus ist nicht für den direkten Start vorgesehen.",
     "Kovalt Server en modo de servicio no está pensado para ejecutarse directamente.",
     "Kovalt Server en mode service n'est pas conçu pour être exécuté directement.",
     "Kovalt Server in Service Mode is not intended to be run directly.",
     "O Kovalt Server no modo de serviço não se destina a ser executado diretamente."},
    {"smisc_smoduleguestlogin_param_enablemenu",
     "Gastzugang zu Kovalt Server erlauben, solange er im Menü des Benachrichtigungssymbols "
     "eingeschaltet ist.",
     "Permitir el acceso de invitados a Kovalt Server mientras esté activado en el menú del "
     "icono de notificación.",
     "Autoriser l'accès invité à Kovalt Server tant qu'il est activé dans le menu de l'icône de "
     "notification.",
     "Allow guest access to Kovalt Server while it is switched on in the notification icon's "
     "menu.",
     "Permitir o acesso de convidados ao Kovalt Server enquanto estiver ativado no menu do ícone "
     "de notificação."},
    {"smisc_upv_event_bad_auth", "Authentifizierungsschema nicht unterstützt",
     "Esquema de autenticación no admitido", "Schéma d'authentification non pris en charge",
     "Authentication scheme not supported", "Esquema de autenticação não suportado"},
    {"smisc_upv_event_bad_auth_desc",
     "Kovalt Server wurde für ein Authentifizierungsschema konfiguriert, das er nicht "
     "unterstützt.",
     "Kovalt Server se ha configurado para usar un esquema de autenticación que no admite.",
     "Kovalt Server a été configuré pour utiliser un schéma d'authentification qu'il ne prend pas "
     "en charge.",
     "Kovalt Server has been configured to use an authentication scheme that it does not "
     "support.",
     "O Kovalt Server foi configurado para usar um esquema de autenticação que ele não suporta."},
    {"smisc_upv_event_bad_auth_sol",
     "Um dieses Problem zu beheben, wählen Sie ein unterstütztes Authentifizierungsschema.",
     "Para resolver este problema, seleccione un esquema de autenticación admitido.",
     "Pour résoudre ce problème, sélectionnez un schéma d'authentification pris en charge.",
     "To resolve this issue, select a supported authentication scheme.",
     "Para resolver este problema, selecione um esquema de autenticação suportado."},
    {"smisc_upv_event_no_auth_desc",
     "Kovalt Server wurde so konfiguriert, dass Verbindungen ohne Kennworteingabe angenommen "
     "werden. Ihr Computer ist dadurch für Port-Scan-Angriffe anfällig und könnte ohne Ihre "
     "Zustimmung gesteuert werden.",
     "Kovalt Server se ha configurado para aceptar conexiones sin que los usuarios introduzcan "
     "una contraseña. Esto significa que su equipo será vulnerable a ataques de escaneo de "
     "puertos y podría ser controlado sin su consentimiento.",
     "Kovalt Server a été configuré pour accepter des connexions sans que les utilisateurs "
     "saisissent de mot de passe. Votre ordinateur sera donc vulnérable aux attaques par analyse "
     "de ports et pourra être contrôlé sans votre consentement.",
     "Kovalt Server has been configured to accept connections without requiring users to enter "
     "a password. This means your computer will be vulnerable to port scanning attacks, and "
     "could be controlled without your consent.",
     "O Kovalt Server foi configurado para aceitar conexões sem exigir que os usuários digitem "
     "uma senha. Isso significa que seu computador ficará vulnerável a ataques de varredura de "
     "portas e poderá ser controlado sem o seu consentimento."},
    {"smisc_upv_event_no_auth_sol",
     "Das Deaktivieren des Kennwortschutzes wird für einen mit dem Internet verbundenen Computer "
     "nie empfohlen. Um dieses Problem zu beheben, wählen Sie ein geeignetes "
     "Authentifizierungsschema.",
     "Tenga en cuenta que nunca se recomienda desactivar la protección con contraseña en un "
     "equipo conectado a Internet. Para resolver este problema, seleccione un esquema de "
     "autenticación adecuado.",
     "Notez qu'il n'est jamais recommandé de désactiver la protection par mot de passe sur un "
     "ordinateur connecté à Internet. Pour résoudre ce problème, sélectionnez un schéma "
     "d'authentification approprié.",
     "Please note turning password protection off is never recommended for a computer connected "
     "to the Internet. To resolve this issue, select a suitable authentication scheme.",
     "Observe que desativar a proteção por senha nunca é recomendado para um computador "
     "conectado à Internet. Para resolver este problema, selecione um esquema de autenticação "
     "adequado."},
    {"smisc_upv_event_no_auth_title", "Kovalt Server ist nicht kennwortgeschützt",
     "Kovalt Server no está protegido con contraseña",
     "Kovalt Server n'est pas protégé par mot de "
     "passe",
     "Kovalt Server is not password-protected",
     "O Kovalt Server não está protegido por "
     "senha"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace smisc
