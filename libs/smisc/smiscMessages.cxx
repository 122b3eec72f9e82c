#include "smisc/smiscMessages.h"

#include "loc/BuiltInTable.h"

namespace smisc {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt.
const loc::BuiltInText kMessages[] = {
    {"smisc_addclient_usage_connect",
     "Verbindet einen laufenden Kovalt Server mit einem wartenden Kovalt Viewer auf HOST an PORT "
     "(Standard 5500).",
     "Conecta un Kovalt Server en ejecución con un Kovalt Viewer a la escucha en HOST y PORT (5500 "
     "de forma predeterminada).",
     "Connecte un Kovalt Server en cours d'exécution à un Kovalt Viewer en écoute sur HOST au PORT "
     "(5500 par défaut).",
     "Connect an existing Kovalt Server to Listening Kovalt Viewer at HOST on PORT (default 5500).",
     "Conecta um Kovalt Server em execução a um Kovalt Viewer em escuta em HOST na PORT (padrão "
     "5500)."},
    {"smisc_addclient_usage_iconnect",
     "Verbindet Kovalt Server beim Start mit einem wartenden Kovalt Viewer auf HOST an PORT "
     "(Standard 5500).",
     "Conecta Kovalt Server al iniciarse con un Kovalt Viewer a la escucha en HOST y PORT (5500 de "
     "forma predeterminada).",
     "Connecte Kovalt Server au démarrage à un Kovalt Viewer en écoute sur HOST au PORT (5500 par "
     "défaut).",
     "Connect Kovalt Server, once started, to Listening Kovalt Viewer at HOST on PORT (default "
     "5500).",
     "Conecta o Kovalt Server, ao iniciar, a um Kovalt Viewer em escuta em HOST na PORT (padrão "
     "5500)."},
    {"smisc_addclientdialog_client",
     "Kovalt Viewer:", "Kovalt Viewer:", "Kovalt Viewer :", "Kovalt Viewer:", "Kovalt Viewer:"},
    {"smisc_addclientdialog_connect", "Verbinden", "Conectar", "Connecter", "Connect", "Conectar"},
    {"smisc_addclientdialog_param_disablemenu",
     "Verhindert, dass Benutzer Kovalt Server über das Menü des Benachrichtigungssymbols mit einem "
     "wartenden Kovalt Viewer verbinden.",
     "Impide que los usuarios conecten Kovalt Server con un Kovalt Viewer a la escucha desde el "
     "menú del icono de notificación.",
     "Empêche les utilisateurs de connecter Kovalt Server à un Kovalt Viewer en écoute depuis le "
     "menu de l'icône de notification.",
     "Prevent users from connecting Kovalt Server to Listening Kovalt Viewer from the notification "
     "icon's menu.",
     "Impede que os usuários conectem o Kovalt Server a um Kovalt Viewer em escuta pelo menu do "
     "ícone de notificação."},
    {"smisc_addclientdialog_title", "Mit wartendem Kovalt Viewer verbinden",
     "Conectar con un Kovalt Viewer a la escucha", "Se connecter à un Kovalt Viewer en écoute",
     "Connect to Listening Kovalt Viewer", "Conectar a um Kovalt Viewer em escuta"},
    {"smisc_allow_dynamic_resolution_param",
     "Nur Kovalt Server im virtuellen Modus. Die Bildschirmauflösung ändern, wenn ein verbundener "
     "Benutzer dies anfordert.",
     "Solo Kovalt Server en modo virtual. Cambiar la resolución de pantalla si la solicita un "
     "usuario conectado.",
     "Kovalt Server en mode virtuel uniquement. Modifier la résolution de l'écran à la demande "
     "d'un utilisateur connecté.",
     "Kovalt Server in Virtual Mode only. Change the display resolution if requested by a "
     "connected user.",
     "Somente Kovalt Server no modo virtual. Alterar a resolução da tela se solicitado por um "
     "usuário conectado."},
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
    {"smisc_capturebroken_desc_tx",
     "Kovalt Server kann den Bildschirm mit der eingestellten Methode nicht erfassen. Verbundene "
     "Benutzer sehen möglicherweise ein schwarzes oder veraltetes Bild.",
     "Kovalt Server no puede capturar la pantalla con el método configurado. Es posible que los "
     "usuarios conectados vean una imagen negra o desactualizada.",
     "Kovalt Server ne peut pas capturer l'écran avec la méthode configurée. Les utilisateurs "
     "connectés voient peut-être une image noire ou figée.",
     "Kovalt Server cannot capture the screen with the configured method. Connected users may see "
     "a black or out-of-date picture.",
     "O Kovalt Server não consegue capturar a tela com o método configurado. Os usuários "
     "conectados podem ver uma imagem preta ou desatualizada."},
    {"smisc_capturebroken_desc_win",
     "Kovalt Server kann den Bildschirm dieses Computers nicht erfassen. Verbundene Benutzer sehen "
     "möglicherweise ein schwarzes Bild.",
     "Kovalt Server no puede capturar la pantalla de este equipo. Es posible que los usuarios "
     "conectados vean una imagen negra.",
     "Kovalt Server ne peut pas capturer l'écran de cet ordinateur. Les utilisateurs connectés "
     "voient peut-être une image noire.",
     "Kovalt Server cannot capture the screen of this computer. Connected users may see a black "
     "picture.",
     "O Kovalt Server não consegue capturar a tela deste computador. Os usuários conectados podem "
     "ver uma imagem preta."},
    {"smisc_capturebroken_sol_tx",
     "Um dieses Problem zu beheben, wählen Sie mit dem Parameter CaptureMethod eine andere "
     "Erfassungsmethode.",
     "Para resolver este problema, seleccione otro método de captura con el parámetro "
     "CaptureMethod.",
     "Pour résoudre ce problème, choisissez une autre méthode de capture avec le paramètre "
     "CaptureMethod.",
     "To resolve this issue, select a different capture method with the CaptureMethod parameter.",
     "Para resolver este problema, selecione outro método de captura com o parâmetro "
     "CaptureMethod."},
    {"smisc_capturebroken_sol_win",
     "Um dieses Problem zu beheben, aktualisieren Sie den Grafiktreiber oder wählen Sie mit dem "
     "Parameter CaptureMethod eine andere Erfassungsmethode.",
     "Para resolver este problema, actualice el controlador de gráficos o seleccione otro método "
     "de captura con el parámetro CaptureMethod.",
     "Pour résoudre ce problème, mettez à jour le pilote graphique ou choisissez une autre méthode "
     "de capture avec le paramètre CaptureMethod.",
     "To resolve this issue, update the graphics driver or select a different capture method with "
     "the CaptureMethod parameter.",
     "Para resolver este problema, atualize o driver gráfico ou selecione outro método de captura "
     "com o parâmetro CaptureMethod."},
    {"smisc_capturebroken_title", "Bildschirmerfassung funktioniert nicht",
     "La captura de pantalla no funciona", "La capture d'écran ne fonctionne pas",
     "Screen capture is not working", "A captura de tela não está funcionando"},
    {"smisc_cmdlineconfigfile_usage", "Parameter aus DATEI laden.",
     "Cargar parámetros desde ARCHIVO.", "Charger les paramètres depuis FICHIER.",
     "Load parameters from FILE.", "Carregar parâmetros de ARQUIVO."},
    {"smisc_conntransferout_failed",
     "Die Verbindung konnte nicht an Kovalt Server übergeben werden",
     "No se pudo transferir la conexión a Kovalt Server",
     "Impossible de transférer la connexion à Kovalt Server",
     "Failed to transfer connection to Kovalt Server",
     "Falha ao transferir a conexão para o Kovalt Server"},
    {"smisc_conntransferout_timeout",
     "Zeitüberschreitung bei der Übergabe der Verbindung an Kovalt Server",
     "Se agotó el tiempo de espera al transferir la conexión a Kovalt Server",
     "Délai dépassé lors du transfert de la connexion à Kovalt Server",
     "Timed out when transferring connection to Kovalt Server",
     "Tempo esgotado ao transferir a conexão para o Kovalt Server"},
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
    {"smisc_ctrlcomms_stop_usage_winextra",
     "Mit -service -stop wird Kovalt Server im Dienstmodus beendet.",
     "Use -service -stop para detener Kovalt Server en modo de servicio.",
     "Utilisez -service -stop pour arrêter Kovalt Server en mode service.",
     "Use -service -stop to stop Kovalt Server in Service Mode.",
     "Use -service -stop para parar o Kovalt Server no modo de serviço."},
    {"smisc_desc_enableaudio", "Audio aktivieren", "Activar audio", "Activer l'audio",
     "Enable Audio", "Ativar áudio"},
    {"smisc_firewall_event_blocked_desc",
     "Die Firewall dieses Computers blockiert eingehende Verbindungen zu Kovalt Server.",
     "El cortafuegos de este equipo bloquea las conexiones entrantes a Kovalt Server.",
     "Le pare-feu de cet ordinateur bloque les connexions entrantes vers Kovalt Server.",
     "The firewall of this computer is blocking incoming connections to Kovalt Server.",
     "O firewall deste computador está bloqueando as conexões de entrada para o Kovalt Server."},
    {"smisc_firewall_event_blocked_sol",
     "Um dieses Problem zu beheben, erlauben Sie Kovalt Server in den Einstellungen der Firewall.",
     "Para resolver este problema, permita Kovalt Server en la configuración del cortafuegos.",
     "Pour résoudre ce problème, autorisez Kovalt Server dans les réglages du pare-feu.",
     "To resolve this issue, allow Kovalt Server in the firewall settings.",
     "Para resolver este problema, permita o Kovalt Server nas configurações do firewall."},
    {"smisc_firewall_event_blocked_title", "Firewall blockiert Verbindungen",
     "El cortafuegos bloquea las conexiones", "Le pare-feu bloque les connexions",
     "Firewall is blocking connections", "O firewall está bloqueando as conexões"},
    {"smisc_geometry_usage", "Legt die anfängliche Bildschirmgröße fest.",
     "Establece la geometría inicial de la pantalla.", "Définit la géométrie initiale de l'écran.",
     "Sets the initial display geometry.", "Define a geometria inicial da tela."},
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
     "Dieses Gerät nimmt Zel-Verbindungen an, seine IP-Adressen lassen sich derzeit aber nicht "
     "ermitteln.",
     "Este dispositivo acepta conexiones Zel, pero ahora mismo no es posible determinar sus "
     "direcciones IP.",
     "Cet appareil accepte les connexions Zel, mais il n'est pas possible pour le moment de "
     "déterminer ses adresses IP.",
     "This device is accepting Zel connections but it is not currently possible to determine its "
     "IP addresses.",
     "Este dispositivo está aceitando conexões Zel, mas no momento não é possível determinar seus "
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
     "Direkte Zel-Verbindungen über %S können nicht angenommen werden",
     "No se pueden escuchar conexiones Zel directas sobre %S",
     "Impossible d'écouter les connexions Zel directes sur %S",
     "Cannot listen for direct Zel connections over %S",
     "Não é possível escutar conexões Zel diretas por %S"},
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
     "Zum Beispiel lauscht möglicherweise bereits Zel-kompatible Serversoftware eines "
     "Drittanbieters auf diesem Port.",
     "El puerto en el que recibir conexiones directas lo está usando otro programa o servicio. "
     "Por ejemplo, puede que un software de servidor compatible con Zel de otro fabricante ya "
     "esté escuchando en este puerto.",
     "Le port de réception des connexions directes est utilisé par un autre programme ou "
     "service. Par exemple, un logiciel serveur compatible Zel d'un autre éditeur écoute "
     "peut-être déjà sur ce port.",
     "The port on which to receive direct connections is in use by another program or service. "
     "For example, it may be that Zel-compatible Server software from a third party is already "
     "listening on this port.",
     "A porta na qual receber conexões diretas está em uso por outro programa ou serviço. Por "
     "exemplo, pode ser que um software de servidor compatível com Zel de terceiros já esteja "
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
     "Portkonflikt verhindert direkte Zel-Verbindungen über %S",
     "Un conflicto de puertos impide las conexiones Zel directas sobre %S",
     "Un conflit de port empêche les connexions Zel directes sur %S",
     "Port conflict preventing direct Zel connections over %S",
     "Conflito de porta impedindo conexões Zel diretas por %S"},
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
     "Direkte Zel-Verbindungen über %S können nicht angenommen werden",
     "No se pueden escuchar conexiones Zel directas sobre %S",
     "Impossible d'écouter les connexions Zel directes sur %S",
     "Cannot listen for direct Zel connections over %S",
     "Não é possível escutar conexões Zel diretas por %S"},
    {"smisc_iplisten_param_acceptrfb", "Direkte Zel-Verbindungen über TCP/UDP erlauben.",
     "Permitir conexiones Zel directas sobre TCP/UDP.",
     "Autoriser les connexions Zel directes sur TCP/UDP.",
     "Allow direct Zel connections over TCP/UDP.", "Permitir conexões Zel diretas por TCP/UDP."},
    {"smisc_iplisten_param_localhostonly",
     "Direkte Zel-Verbindungen auf solche beschränken, die von diesem Gerät ausgehen.",
     "Limitar las conexiones Zel directas a las que se originan en este dispositivo.",
     "Limiter les connexions Zel directes à celles provenant de cet appareil.",
     "Restrict direct Zel connections to those originating from this device.",
     "Restringir as conexões Zel diretas às originadas neste dispositivo."},
    {"smisc_iplisten_param_protocols",
     "Liste der Protokolle, über die direkte Verbindungen angenommen werden (UDP, TCP)",
     "Lista de protocolos por los que aceptar conexiones directas (UDP, TCP)",
     "Liste des protocoles par lesquels accepter les connexions directes (UDP, TCP)",
     "List of protocols via which to accept direct connections (UDP, TCP)",
     "Lista de protocolos pelos quais aceitar conexões diretas (UDP, TCP)"},
    {"smisc_iplisten_param_rfbport", "Port, auf dem direkte Zel-Verbindungen angenommen werden.",
     "Puerto en el que aceptar conexiones Zel directas.",
     "Port sur lequel accepter les connexions Zel directes.",
     "Port on which to accept direct Zel connections.",
     "Porta na qual aceitar conexões Zel diretas."},
    {"smisc_mirrordriver_event_disabled_desc",
     "Der Spiegeltreiber ist installiert, aber deaktiviert. Kovalt Server erfasst den Bildschirm "
     "langsamer.",
     "El controlador espejo está instalado pero desactivado. Kovalt Server captura la pantalla más "
     "despacio.",
     "Le pilote miroir est installé mais désactivé. Kovalt Server capture l'écran plus lentement.",
     "The mirror driver is installed but disabled. Kovalt Server captures the screen more slowly.",
     "O driver espelho está instalado, mas desativado. O Kovalt Server captura a tela mais "
     "devagar."},
    {"smisc_mirrordriver_event_disabled_sol",
     "Um dieses Problem zu beheben, aktivieren Sie den Spiegeltreiber.",
     "Para resolver este problema, active el controlador espejo.",
     "Pour résoudre ce problème, activez le pilote miroir.",
     "To resolve this issue, enable the mirror driver.",
     "Para resolver este problema, ative o driver espelho."},
    {"smisc_mirrordriver_event_disabled_title", "Spiegeltreiber deaktiviert",
     "Controlador espejo desactivado", "Pilote miroir désactivé", "Mirror driver disabled",
     "Driver espelho desativado"},
    {"smisc_mirrordriver_event_exception_desc", "Der Spiegeltreiber hat einen Fehler gemeldet: %S",
     "El controlador espejo ha notificado un error: %S",
     "Le pilote miroir a signalé une erreur : %S", "The mirror driver reported an error: %S",
     "O driver espelho relatou um erro: %S"},
    {"smisc_mirrordriver_event_exception_sol",
     "Um dieses Problem zu beheben, installieren Sie den Spiegeltreiber neu. Wenn das Problem "
     "dadurch nicht behoben wird, wenden Sie sich an den Support.",
     "Para resolver este problema, vuelva a instalar el controlador espejo. Si así no se resuelve "
     "el problema, póngase en contacto con el soporte técnico.",
     "Pour résoudre ce problème, réinstallez le pilote miroir. Si le problème persiste, contactez "
     "le support.",
     "To resolve this issue, reinstall the mirror driver. If this does not resolve the issue, "
     "contact Support.",
     "Para resolver este problema, reinstale o driver espelho. Se isso não resolver o problema, "
     "entre em contato com o suporte."},
    {"smisc_mirrordriver_event_exception_title", "Fehler des Spiegeltreibers",
     "Error del controlador espejo", "Erreur du pilote miroir", "Mirror driver error",
     "Erro do driver espelho"},
    {"smisc_mirrordriver_event_reboot_desc",
     "Der Spiegeltreiber wurde installiert, wird aber erst nach einem Neustart des Computers "
     "verwendet.",
     "El controlador espejo se ha instalado, pero no se usará hasta que se reinicie el equipo.",
     "Le pilote miroir a été installé, mais il ne sera utilisé qu'après le redémarrage de "
     "l'ordinateur.",
     "The mirror driver has been installed but will not be used until the computer is restarted.",
     "O driver espelho foi instalado, mas só será usado depois que o computador for reiniciado."},
    {"smisc_mirrordriver_event_reboot_sol",
     "Um dieses Problem zu beheben, starten Sie den Computer neu.",
     "Para resolver este problema, reinicie el equipo.",
     "Pour résoudre ce problème, redémarrez l'ordinateur.",
     "To resolve this issue, restart the computer.",
     "Para resolver este problema, reinicie o computador."},
    {"smisc_mirrordriver_event_reboot_title", "Neustart erforderlich", "Es necesario reiniciar",
     "Redémarrage nécessaire", "Restart required", "Reinicialização necessária"},
    {"smisc_mirrordriver_event_session_desc",
     "Der Spiegeltreiber kann in dieser Sitzung nicht verwendet werden.",
     "El controlador espejo no se puede usar en esta sesión.",
     "Le pilote miroir ne peut pas être utilisé dans cette session.",
     "The mirror driver cannot be used in this session.",
     "O driver espelho não pode ser usado nesta sessão."},
    {"smisc_mirrordriver_event_session_sol",
     "Melden Sie sich an der Konsole dieses Computers an, um den Spiegeltreiber zu verwenden.",
     "Inicie sesión en la consola de este equipo para usar el controlador espejo.",
     "Ouvrez une session sur la console de cet ordinateur pour utiliser le pilote miroir.",
     "Log on at the console of this computer to use the mirror driver.",
     "Faça logon no console deste computador para usar o driver espelho."},
    {"smisc_mirrordriver_event_session_title", "Spiegeltreiber in dieser Sitzung nicht verfügbar",
     "Controlador espejo no disponible en esta sesión",
     "Pilote miroir indisponible dans cette session", "Mirror driver not available in this session",
     "Driver espelho indisponível nesta sessão"},
    {"smisc_mirrordriver_event_unavailable_desc",
     "Der Spiegeltreiber ist nicht installiert. Kovalt Server erfasst den Bildschirm langsamer.",
     "El controlador espejo no está instalado. Kovalt Server captura la pantalla más despacio.",
     "Le pilote miroir n'est pas installé. Kovalt Server capture l'écran plus lentement.",
     "The mirror driver is not installed. Kovalt Server captures the screen more slowly.",
     "O driver espelho não está instalado. O Kovalt Server captura a tela mais devagar."},
    {"smisc_mirrordriver_event_unavailable_sol",
     "Um dieses Problem zu beheben, installieren Sie den Spiegeltreiber.",
     "Para resolver este problema, instale el controlador espejo.",
     "Pour résoudre ce problème, installez le pilote miroir.",
     "To resolve this issue, install the mirror driver.",
     "Para resolver este problema, instale o driver espelho."},
    {"smisc_mirrordriver_event_unavailable_title", "Spiegeltreiber nicht verfügbar",
     "Controlador espejo no disponible", "Pilote miroir indisponible",
     "Mirror driver not available", "Driver espelho indisponível"},
    {"smisc_needs_admin_after_runas",
     "Für diesen Vorgang sind Administratorrechte erforderlich, auch nach der Anmeldung als "
     "anderer Benutzer.",
     "Esta operación requiere privilegios de administrador, incluso después de ejecutarse como "
     "otro usuario.",
     "Cette opération nécessite des privilèges d'administrateur, même après une exécution sous un "
     "autre utilisateur.",
     "This operation needs administrator privileges, even after running as another user.",
     "Esta operação requer privilégios de administrador, mesmo depois de executar como outro "
     "usuário."},
    {"smisc_noconsole_usage", "Kovalt Server ohne Konsolenfenster starten.",
     "Iniciar Kovalt Server sin ventana de consola.",
     "Démarrer Kovalt Server sans fenêtre de console.",
     "Start Kovalt Server without a console window.",
     "Iniciar o Kovalt Server sem janela de console."},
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
    {"smisc_permissionssystemauth_add_btn", "Hinzufügen...", "Agregar...", "Ajouter...", "Add...",
     "Adicionar..."},
    {"smisc_permissionssystemauth_add_btn_tip", "Einen Benutzer oder eine Gruppe hinzufügen",
     "Agregar un usuario o un grupo", "Ajouter un utilisateur ou un groupe", "Add a user or group",
     "Adicionar um usuário ou grupo"},
    {"smisc_permissionssystemauth_dialog_name", "Name:", "Nombre:", "Nom :", "Name:", "Nome:"},
    {"smisc_permissionssystemauth_dialog_title", "Benutzer oder Gruppe hinzufügen",
     "Agregar usuario o grupo", "Ajouter un utilisateur ou un groupe", "Add User or Group",
     "Adicionar usuário ou grupo"},
    {"smisc_permissionssystemauth_dialog_type", "Typ:", "Tipo:", "Type :", "Type:", "Tipo:"},
    {"smisc_permissionssystemauth_dialog_type_group", "Gruppe", "Grupo", "Groupe", "Group",
     "Grupo"},
    {"smisc_permissionssystemauth_dialog_type_user", "Benutzer", "Usuario", "Utilisateur", "User",
     "Usuário"},
    {"smisc_permissionssystemauth_remove_btn", "Entfernen", "Quitar", "Supprimer", "Remove",
     "Remover"},
    {"smisc_permissionssystemauth_remove_btn_tip",
     "Den ausgewählten Benutzer oder die ausgewählte Gruppe entfernen",
     "Quitar el usuario o grupo seleccionado", "Supprimer l'utilisateur ou le groupe sélectionné",
     "Remove the selected user or group", "Remover o usuário ou grupo selecionado"},
    {"smisc_permszelauth_add_btn", "Hinzufügen...", "Agregar...", "Ajouter...", "Add...",
     "Adicionar..."},
    {"smisc_permszelauth_add_btn_tip", "Einen Zel-Benutzer hinzufügen", "Agregar un usuario de Zel",
     "Ajouter un utilisateur Zel", "Add a Zel user", "Adicionar um usuário Zel"},
    {"smisc_permszelauth_help_user",
     "Jeder Benutzer meldet sich mit seinem Namen und seinem Kennwort bei Kovalt Server an.",
     "Cada usuario inicia sesión en Kovalt Server con su nombre y su contraseña.",
     "Chaque utilisateur se connecte à Kovalt Server avec son nom et son mot de passe.",
     "Each user signs in to Kovalt Server with their name and password.",
     "Cada usuário entra no Kovalt Server com seu nome e sua senha."},
    {"smisc_permszelauth_invalid_nousers",
     "Es ist kein Benutzer festgelegt. Fügen Sie mindestens einen Benutzer hinzu, damit sich "
     "jemand verbinden kann.",
     "No se ha especificado ningún usuario. Agregue al menos un usuario para que alguien pueda "
     "conectarse.",
     "Aucun utilisateur n'est défini. Ajoutez au moins un utilisateur pour que quelqu'un puisse se "
     "connecter.",
     "No users are specified. Add at least one user so that anyone can connect.",
     "Nenhum usuário foi especificado. Adicione pelo menos um usuário para que alguém possa se "
     "conectar."},
    {"smisc_permszelauth_password_btn", "Kennwort...", "Contraseña...", "Mot de passe...",
     "Password...", "Senha..."},
    {"smisc_permszelauth_password_btn_tip", "Das Kennwort des ausgewählten Benutzers ändern",
     "Cambiar la contraseña del usuario seleccionado",
     "Modifier le mot de passe de l'utilisateur sélectionné", "Change the selected user's password",
     "Alterar a senha do usuário selecionado"},
    {"smisc_permszelauth_password_removal",
     "Das Kennwort dieses Benutzers wird entfernt. Der Benutzer kann sich erst wieder verbinden, "
     "wenn ein neues Kennwort festgelegt ist.",
     "Se quitará la contraseña de este usuario. El usuario no podrá conectarse hasta que se "
     "establezca una nueva contraseña.",
     "Le mot de passe de cet utilisateur sera supprimé. L'utilisateur ne pourra plus se connecter "
     "tant qu'un nouveau mot de passe n'est pas défini.",
     "The password of this user will be removed. The user cannot connect until a new password is "
     "set.",
     "A senha deste usuário será removida. O usuário não poderá se conectar até que uma nova senha "
     "seja definida."},
    {"smisc_permszelauth_remove_btn", "Entfernen", "Quitar", "Supprimer", "Remove", "Remover"},
    {"smisc_permszelauth_remove_btn_tip", "Den ausgewählten Benutzer entfernen",
     "Quitar el usuario seleccionado", "Supprimer l'utilisateur sélectionné",
     "Remove the selected user", "Remover o usuário selecionado"},
    {"smisc_permszelauth_user_admin", "Administrator", "Administrador", "Administrateur",
     "Administrator", "Administrador"},
    {"smisc_permszelauth_user_standard", "Standardbenutzer", "Usuario estándar",
     "Utilisateur standard", "Standard user", "Usuário padrão"},
    {"smisc_permszelauth_user_viewonly", "Nur ansehen", "Solo ver", "Lecture seule", "View only",
     "Somente visualização"},
    {"smisc_powersettings_on_battery_event_desc",
     "Dieser Computer läuft mit Akkustrom. Verbindungen brechen ab, wenn der Akku leer ist.",
     "Este equipo funciona con batería. Las conexiones se perderán cuando se agote la batería.",
     "Cet ordinateur fonctionne sur batterie. Les connexions seront perdues lorsque la batterie "
     "sera vide.",
     "This computer is running on battery power. Connections will be lost when the battery runs "
     "out.",
     "Este computador está funcionando com bateria. As conexões serão perdidas quando a bateria "
     "acabar."},
    {"smisc_powersettings_on_battery_event_sol",
     "Um dieses Problem zu beheben, schließen Sie den Computer an das Stromnetz an.",
     "Para resolver este problema, conecte el equipo a la red eléctrica.",
     "Pour résoudre ce problème, branchez l'ordinateur sur le secteur.",
     "To resolve this issue, connect the computer to mains power.",
     "Para resolver este problema, conecte o computador à rede elétrica."},
    {"smisc_powersettings_on_battery_event_title", "Computer läuft mit Akkustrom",
     "El equipo funciona con batería", "L'ordinateur fonctionne sur batterie",
     "Computer is running on battery power", "O computador está funcionando com bateria"},
    {"smisc_powersettings_param_powerwarn",
     "Warnen, wenn dieser Computer mit Akkustrom läuft oder in den Ruhezustand wechseln kann, "
     "während Benutzer verbunden sind.",
     "Avisar si este equipo funciona con batería o puede entrar en suspensión mientras hay "
     "usuarios conectados.",
     "Avertir si cet ordinateur fonctionne sur batterie ou peut se mettre en veille alors que des "
     "utilisateurs sont connectés.",
     "Warn if this computer is running on battery power or may go to sleep while users are "
     "connected.",
     "Avisar se este computador estiver funcionando com bateria ou puder entrar em suspensão "
     "enquanto houver usuários conectados."},
    {"smisc_powersettings_sleep_event_desc",
     "Dieser Computer kann in den Ruhezustand wechseln. Verbundene Benutzer werden dann getrennt.",
     "Este equipo puede entrar en suspensión. Los usuarios conectados se desconectarán.",
     "Cet ordinateur peut se mettre en veille. Les utilisateurs connectés seront alors "
     "déconnectés.",
     "This computer may go to sleep. Connected users will then be disconnected.",
     "Este computador pode entrar em suspensão. Os usuários conectados serão desconectados."},
    {"smisc_powersettings_sleep_event_sol",
     "Um dieses Problem zu beheben, schalten Sie den Ruhezustand in den Energieeinstellungen ab.",
     "Para resolver este problema, desactive la suspensión en la configuración de energía.",
     "Pour résoudre ce problème, désactivez la mise en veille dans les réglages d'alimentation.",
     "To resolve this issue, turn sleep off in the power settings.",
     "Para resolver este problema, desative a suspensão nas configurações de energia."},
    {"smisc_powersettings_sleep_event_title", "Computer kann in den Ruhezustand wechseln",
     "El equipo puede entrar en suspensión", "L'ordinateur peut se mettre en veille",
     "Computer may go to sleep", "O computador pode entrar em suspensão"},
    {"smisc_privacymode_screenblanker_permission_desc",
     "Kovalt Server benötigt die Berechtigung, den Bildschirm dieses Computers abzudunkeln, "
     "während Benutzer verbunden sind.",
     "Kovalt Server necesita permiso para oscurecer la pantalla de este equipo mientras hay "
     "usuarios conectados.",
     "Kovalt Server a besoin de l'autorisation d'occulter l'écran de cet ordinateur pendant que "
     "des utilisateurs sont connectés.",
     "Kovalt Server needs permission to blank the screen of this computer while users are "
     "connected.",
     "O Kovalt Server precisa de permissão para escurecer a tela deste computador enquanto houver "
     "usuários conectados."},
    {"smisc_queryconnect_action_accept", "Annehmen", "Aceptar", "Accepter", "Accept", "Aceitar"},
    {"smisc_queryconnect_action_reject", "Ablehnen", "Rechazar", "Refuser", "Reject", "Rejeitar"},
    {"smisc_queryconnect_action_viewonly", "Nur ansehen", "Solo ver", "Lecture seule", "View only",
     "Somente visualização"},
    {"smisc_queryconnect_already", "Eine andere Verbindung wird gerade geprüft.",
     "Se está evaluando otra conexión en este momento.",
     "Une autre connexion est en cours d'évaluation.",
     "Another connection is currently being assessed.",
     "Outra conexão está sendo avaliada no momento."},
    {"smisc_queryconnect_consequence",
     "Wenn Sie nicht antworten, wird die Verbindung automatisch behandelt.",
     "Si no responde, la conexión se tratará automáticamente.",
     "Si vous ne répondez pas, la connexion sera traitée automatiquement.",
     "If you do not answer, the connection will be handled automatically.",
     "Se você não responder, a conexão será tratada automaticamente."},
    {"smisc_queryconnect_failed",
     "Der Benutzer des Computers konnte nicht gefragt werden, ob er die Verbindung annimmt",
     "No se pudo preguntar al usuario del equipo si acepta la conexión",
     "Impossible de demander à l'utilisateur de l'ordinateur d'accepter la connexion",
     "Unable to query the computer user to accept the connection",
     "Não foi possível perguntar ao usuário do computador se aceita a conexão"},
    {"smisc_queryconnect_header", "Eingehende Verbindung", "Conexión entrante",
     "Connexion entrante", "Incoming connection", "Conexão de entrada"},
    {"smisc_queryconnect_param_disableatlock",
     "Verbindungen ohne Abfrage ablehnen, solange der Bildschirm dieses Computers gesperrt ist.",
     "Rechazar las conexiones sin preguntar mientras la pantalla de este equipo esté bloqueada.",
     "Refuser les connexions sans demander tant que l'écran de cet ordinateur est verrouillé.",
     "Reject connections without asking while the screen of this computer is locked.",
     "Rejeitar as conexões sem perguntar enquanto a tela deste computador estiver bloqueada."},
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
    {"smisc_queryconnect_prompt_admin_marked_up",
     "Er möchte diesen Computer <b>vollständig steuern</b>.",
     "Solicita el <b>control total</b> de este equipo.",
     "Il demande le <b>contrôle total</b> de cet ordinateur.",
     "They are asking for <b>full control</b> of this computer.",
     "Solicita o <b>controle total</b> deste computador."},
    {"smisc_queryconnect_prompt_anon_marked_up",
     "Ein <b>unbekannter Benutzer</b> möchte sich mit diesem Computer verbinden.",
     "Un <b>usuario desconocido</b> quiere conectarse a este equipo.",
     "Un <b>utilisateur inconnu</b> souhaite se connecter à cet ordinateur.",
     "An <b>unknown user</b> wants to connect to this computer.",
     "Um <b>usuário desconhecido</b> quer se conectar a este computador."},
    {"smisc_queryconnect_prompt_guest_marked_up",
     "Ein <b>Gast</b> möchte sich mit diesem Computer verbinden.",
     "Un <b>invitado</b> quiere conectarse a este equipo.",
     "Un <b>invité</b> souhaite se connecter à cet ordinateur.",
     "A <b>guest</b> wants to connect to this computer.",
     "Um <b>convidado</b> quer se conectar a este computador."},
    {"smisc_queryconnect_prompt_inputonly_marked_up",
     "Er möchte <b>Tastatur und Maus</b> dieses Computers verwenden, ohne den Bildschirm zu sehen.",
     "Solicita usar el <b>teclado y el ratón</b> de este equipo sin ver la pantalla.",
     "Il demande à utiliser le <b>clavier et la souris</b> de cet ordinateur sans voir l'écran.",
     "They are asking to use the <b>keyboard and mouse</b> of this computer without seeing the "
     "screen.",
     "Solicita usar o <b>teclado e o mouse</b> deste computador sem ver a tela."},
    {"smisc_queryconnect_prompt_name_marked_up_fmt",
     "<b>%S</b> möchte sich mit diesem Computer verbinden.",
     "<b>%S</b> quiere conectarse a este equipo.",
     "<b>%S</b> souhaite se connecter à cet ordinateur.",
     "<b>%S</b> wants to connect to this computer.",
     "<b>%S</b> quer se conectar a este computador."},
    {"smisc_queryconnect_prompt_viewonly_marked_up",
     "Er möchte den Bildschirm dieses Computers <b>nur ansehen</b>.",
     "Solicita <b>solo ver</b> la pantalla de este equipo.",
     "Il demande à <b>voir seulement</b> l'écran de cet ordinateur.",
     "They are asking to <b>view only</b> the screen of this computer.",
     "Solicita <b>somente visualizar</b> a tela deste computador."},
    {"smisc_queryconnect_text_accepted", "Die Verbindung wurde angenommen.",
     "La conexión se ha aceptado.", "La connexion a été acceptée.", "The connection was accepted.",
     "A conexão foi aceita."},
    {"smisc_queryconnect_text_rejected", "Die Verbindung wurde abgelehnt.",
     "La conexión se ha rechazado.", "La connexion a été refusée.", "The connection was rejected.",
     "A conexão foi rejeitada."},
    {"smisc_queryconnect_title", "Kovalt Server - Verbindung annehmen?",
     "Kovalt Server: ¿aceptar la conexión?", "Kovalt Server - Accepter la connexion ?",
     "Kovalt Server - Accept connection?", "Kovalt Server - Aceitar a conexão?"},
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
    {"smisc_securitysystemauth_event_log_desc",
     "Kovalt Server kann fehlgeschlagene Anmeldeversuche nicht im Systemprotokoll aufzeichnen.",
     "Kovalt Server no puede registrar los intentos de inicio de sesión fallidos en el registro "
     "del sistema.",
     "Kovalt Server ne peut pas consigner les tentatives de connexion échouées dans le journal "
     "système.",
     "Kovalt Server cannot record failed sign-in attempts in the system log.",
     "O Kovalt Server não consegue registrar as tentativas de entrada malsucedidas no log do "
     "sistema."},
    {"smisc_securitysystemauth_event_log_sol_full",
     "Das Systemprotokoll ist voll. Um dieses Problem zu beheben, schaffen Sie Platz im "
     "Systemprotokoll.",
     "El registro del sistema está lleno. Para resolver este problema, libere espacio en el "
     "registro del sistema.",
     "Le journal système est plein. Pour résoudre ce problème, libérez de l'espace dans le journal "
     "système.",
     "The system log is full. To resolve this issue, free space in the system log.",
     "O log do sistema está cheio. Para resolver este problema, libere espaço no log do sistema."},
    {"smisc_securitysystemauth_event_log_sol_unconnectable",
     "Das Systemprotokoll ist nicht erreichbar. Um dieses Problem zu beheben, prüfen Sie, ob der "
     "Protokolldienst läuft.",
     "No se puede acceder al registro del sistema. Para resolver este problema, compruebe que el "
     "servicio de registro está en ejecución.",
     "Le journal système est inaccessible. Pour résoudre ce problème, vérifiez que le service de "
     "journalisation fonctionne.",
     "The system log cannot be reached. To resolve this issue, check that the logging service is "
     "running.",
     "O log do sistema não está acessível. Para resolver este problema, verifique se o serviço de "
     "log está em execução."},
    {"smisc_securitysystemauth_event_log_title", "Anmeldeversuche werden nicht protokolliert",
     "No se registran los intentos de inicio de sesión",
     "Les tentatives de connexion ne sont pas consignées", "Sign-in attempts are not being logged",
     "As tentativas de entrada não estão sendo registradas"},
    {"smisc_securityzelauth_event_no_password_desc",
     "Kovalt Server wurde für die Zel-Authentifizierung konfiguriert, aber es wurde kein Kennwort "
     "festgelegt. Benutzer können keine Verbindung herstellen.",
     "Kovalt Server se ha configurado para usar la autenticación Zel, pero no se ha especificado "
     "ninguna contraseña. Los usuarios no podrán conectarse.",
     "Kovalt Server a été configuré pour utiliser l'authentification Zel, mais aucun mot de passe "
     "n'a été spécifié. Les utilisateurs ne pourront pas se connecter.",
     "Kovalt Server has been configured to use Zel authentication, but no password has been "
     "specified. Users will not be able to connect.",
     "O Kovalt Server foi configurado para usar a autenticação Zel, mas nenhuma senha foi "
     "especificada. Os usuários não poderão se conectar."},
    {"smisc_securityzelauth_event_no_password_sol",
     "Um dieses Problem zu beheben, konfigurieren Sie die Zel-Authentifizierung mit einem "
     "Kennwort.",
     "Para resolver este problema, configure la autenticación Zel para especificar una "
     "contraseña.",
     "Pour résoudre ce problème, configurez l'authentification Zel afin de spécifier un mot de "
     "passe.",
     "To resolve this issue, configure Zel authentication to specify a password.",
     "Para resolver este problema, configure a autenticação Zel para especificar uma senha."},
    {"smisc_securityzelauth_event_no_password_title",
     "Kein Kennwort für die Zel-Authentifizierung angegeben",
     "No se ha especificado ninguna contraseña para la autenticación Zel",
     "Aucun mot de passe spécifié pour l'authentification Zel",
     "No password specified for Zel authentication",
     "Nenhuma senha especificada para a autenticação Zel"},
    {"smisc_serverapp_logged_out", "Der Benutzer des Computers hat sich abgemeldet.",
     "El usuario del equipo ha cerrado la sesión.",
     "L'utilisateur de l'ordinateur a fermé sa session.", "The computer user logged out.",
     "O usuário do computador encerrou a sessão."},
    {"smisc_serverapp_param_stopusermodeonswitchout",
     "Kovalt Server im Benutzermodus beenden, wenn der Benutzer zu einer anderen Sitzung wechselt.",
     "Detener Kovalt Server en modo de usuario cuando el usuario cambie a otra sesión.",
     "Arrêter Kovalt Server en mode utilisateur lorsque l'utilisateur passe à une autre session.",
     "Stop Kovalt Server in User Mode when the user switches to another session.",
     "Parar o Kovalt Server no modo de usuário quando o usuário mudar para outra sessão."},
    {"smisc_serverapp_param_systemsleepbehavior",
     "Was geschieht, wenn dieser Computer in den Ruhezustand wechseln möchte, während Benutzer "
     "verbunden sind: zulassen (0) oder verhindern (1).",
     "Qué ocurre cuando este equipo va a entrar en suspensión con usuarios conectados: permitirlo "
     "(0) o impedirlo (1).",
     "Ce qui se passe lorsque cet ordinateur va se mettre en veille alors que des utilisateurs "
     "sont connectés : l'autoriser (0) ou l'empêcher (1).",
     "What happens when this computer is about to sleep while users are connected: allow it (0) or "
     "prevent it (1).",
     "O que acontece quando este computador vai entrar em suspensão com usuários conectados: "
     "permitir (0) ou impedir (1)."},
    {"smisc_serverapp_system_suspended", "Der Computer wurde in den Ruhezustand versetzt.",
     "El equipo se ha suspendido.", "L'ordinateur a été mis en veille.",
     "The computer was suspended.", "O computador foi suspenso."},
    {"smisc_serverapp_user_switch",
     "Der Benutzer des Computers hat zu einer anderen Sitzung gewechselt.",
     "El usuario del equipo ha cambiado a otra sesión.",
     "L'utilisateur de l'ordinateur est passé à une autre session.",
     "The computer user switched to another session.",
     "O usuário do computador mudou para outra sessão."},
    {"smisc_service_desc",
     "Ermöglicht Verbindungen von Kovalt Viewer zu diesem Computer, auch vor der Anmeldung.",
     "Permite conexiones de Kovalt Viewer a este equipo, incluso antes de iniciar sesión.",
     "Permet les connexions de Kovalt Viewer à cet ordinateur, même avant l'ouverture de session.",
     "Allows Kovalt Viewer to connect to this computer, even before anyone logs on.",
     "Permite conexões do Kovalt Viewer a este computador, mesmo antes de alguém fazer logon."},
    {"smisc_service_not_automatic",
     "Kovalt Server im Dienstmodus startet nicht automatisch mit dem Computer.",
     "Kovalt Server en modo de servicio no se inicia automáticamente con el equipo.",
     "Kovalt Server en mode service ne démarre pas automatiquement avec l'ordinateur.",
     "Kovalt Server in Service Mode does not start automatically with the computer.",
     "O Kovalt Server no modo de serviço não inicia automaticamente com o computador."},
    {"smisc_service_not_directly",
     "Kovalt Server im Dienstmodus ist nicht für den direkten Start vorgesehen.",
     "Kovalt Server en modo de servicio no está pensado para ejecutarse directamente.",
     "Kovalt Server en mode service n'est pas conçu pour être exécuté directement.",
     "Kovalt Server in Service Mode is not intended to be run directly.",
     "O Kovalt Server no modo de serviço não se destina a ser executado diretamente."},
    {"smisc_service_param_autologonoverride",
     "Verbindungen auch dann annehmen, wenn dieser Computer einen Benutzer automatisch anmeldet.",
     "Aceptar conexiones aunque este equipo inicie sesión automáticamente con un usuario.",
     "Accepter les connexions même si cet ordinateur ouvre automatiquement la session d'un "
     "utilisateur.",
     "Accept connections even when this computer logs a user on automatically.",
     "Aceitar conexões mesmo quando este computador faz logon de um usuário automaticamente."},
    {"smisc_service_usage_start", "Startet Kovalt Server im Dienstmodus.",
     "Inicia Kovalt Server en modo de servicio.", "Démarre Kovalt Server en mode service.",
     "Start Kovalt Server in Service Mode.", "Inicia o Kovalt Server no modo de serviço."},
    {"smisc_service_usage_status", "Zeigt an, ob Kovalt Server im Dienstmodus läuft.",
     "Muestra si Kovalt Server en modo de servicio está en ejecución.",
     "Indique si Kovalt Server en mode service est en cours d'exécution.",
     "Show whether Kovalt Server in Service Mode is running.",
     "Mostra se o Kovalt Server no modo de serviço está em execução."},
    {"smisc_service_usage_unregister",
     "Entfernt Kovalt Server im Dienstmodus aus den Systemdiensten.",
     "Quita Kovalt Server en modo de servicio de los servicios del sistema.",
     "Retire Kovalt Server en mode service des services du système.",
     "Remove Kovalt Server in Service Mode from the system services.",
     "Remove o Kovalt Server no modo de serviço dos serviços do sistema."},
    {"smisc_showstatus_usage", "Zeigt den Statusdialog von Kovalt Server beim Start an.",
     "Muestra el cuadro de diálogo de estado de Kovalt Server al iniciarse.",
     "Affiche la boîte de dialogue d'état de Kovalt Server au démarrage.",
     "Show the Kovalt Server status dialog on start-up.",
     "Mostra a caixa de diálogo de status do Kovalt Server ao iniciar."},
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
    {"smisc_suimoduleaddclient_mi_connect", "Mit wartendem Kovalt Viewer verbinden...",
     "Conectar con un Kovalt Viewer a la escucha...",
     "Se connecter à un Kovalt Viewer en écoute...", "Connect to Listening Kovalt Viewer...",
     "Conectar a um Kovalt Viewer em escuta..."},
    {"smisc_suimoduledisconnectclient_mi_disconnect", "Alle Benutzer trennen",
     "Desconectar a todos los usuarios", "Déconnecter tous les utilisateurs",
     "Disconnect all users", "Desconectar todos os usuários"},
    {"smisc_suimoduledisconnectclient_param_disconnectaction_mac",
     "Was geschieht, wenn der letzte Benutzer die Verbindung trennt: nichts (None), den Bildschirm "
     "sperren (Lock) oder den Benutzer abmelden (Logoff).",
     "Qué ocurre cuando se desconecta el último usuario: nada (None), bloquear la pantalla (Lock) "
     "o cerrar la sesión del usuario (Logoff).",
     "Ce qui se passe lorsque le dernier utilisateur se déconnecte : rien (None), verrouiller "
     "l'écran (Lock) ou fermer la session (Logoff).",
     "What happens when the last user disconnects: nothing (None), lock the screen (Lock) or log "
     "the user out (Logoff).",
     "O que acontece quando o último usuário se desconecta: nada (None), bloquear a tela (Lock) ou "
     "encerrar a sessão do usuário (Logoff)."},
    {"smisc_suimoduledisconnectclient_param_disconnectaction_win",
     "Was geschieht, wenn der letzte Benutzer die Verbindung trennt: nichts (None), den Computer "
     "sperren (Lock) oder den Benutzer abmelden (Logoff).",
     "Qué ocurre cuando se desconecta el último usuario: nada (None), bloquear el equipo (Lock) o "
     "cerrar la sesión del usuario (Logoff).",
     "Ce qui se passe lorsque le dernier utilisateur se déconnecte : rien (None), verrouiller "
     "l'ordinateur (Lock) ou fermer la session (Logoff).",
     "What happens when the last user disconnects: nothing (None), lock the computer (Lock) or log "
     "the user off (Logoff).",
     "O que acontece quando o último usuário se desconecta: nada (None), bloquear o computador "
     "(Lock) ou fazer logoff do usuário (Logoff)."},
    {"smisc_suimoduleguestlogin_mi_guest", "Gastzugang erlauben", "Permitir el acceso de invitados",
     "Autoriser l'accès invité", "Allow guest access", "Permitir o acesso de convidados"},
    {"smisc_suimodulesecurityzelauth_optsec_html_fmt",
     "<p>Benutzer von Kovalt Viewer melden sich mit einem Zel-Kennwort an.</p><p>%S</p>",
     "<p>Los usuarios de Kovalt Viewer inician sesión con una contraseña de Zel.</p><p>%S</p>",
     "<p>Les utilisateurs de Kovalt Viewer se connectent avec un mot de passe Zel.</p><p>%S</p>",
     "<p>Kovalt Viewer users sign in with a Zel password.</p><p>%S</p>",
     "<p>Os usuários do Kovalt Viewer entram com uma senha Zel.</p><p>%S</p>"},
    {"smisc_suimodulesystemauth_canon_dname", "%1$S (%2$S)", "%1$S (%2$S)", "%1$S (%2$S)",
     "%1$S (%2$S)", "%1$S (%2$S)"},
    {"smisc_suimodulesystemauth_desktop_owner", "Benutzer des Desktops", "Usuario del escritorio",
     "Utilisateur du bureau", "Desktop user", "Usuário da área de trabalho"},
    {"smisc_suimodulesystemauth_interactive", "Angemeldete Benutzer",
     "Usuarios con sesión iniciada", "Utilisateurs connectés", "Logged-on users",
     "Usuários conectados"},
    {"smisc_suimodulesystemauth_optsec",
     "Benutzer melden sich mit dem Namen und Kennwort ihres Kontos auf diesem Computer an.",
     "Los usuarios inician sesión con el nombre y la contraseña de su cuenta en este equipo.",
     "Les utilisateurs se connectent avec le nom et le mot de passe de leur compte sur cet "
     "ordinateur.",
     "Users sign in with the name and password of their account on this computer.",
     "Os usuários entram com o nome e a senha de sua conta neste computador."},
    {"smisc_suimodulesystemauth_server_owner", "Eigentümer von Kovalt Server",
     "Propietario de Kovalt Server", "Propriétaire de Kovalt Server", "Kovalt Server owner",
     "Proprietário do Kovalt Server"},
    {"smisc_suimodulesystemauth_unknown_group", "Unbekannte Gruppe (%S)", "Grupo desconocido (%S)",
     "Groupe inconnu (%S)", "Unknown group (%S)", "Grupo desconhecido (%S)"},
    {"smisc_suimodulesystemauth_unknown_user", "Unbekannter Benutzer (%S)",
     "Usuario desconocido (%S)", "Utilisateur inconnu (%S)", "Unknown user (%S)",
     "Usuário desconhecido (%S)"},
    {"smisc_systemnotifier_event_desc",
     "%S kann sein Symbol nicht anzeigen, weil der Desktop keinen Benachrichtigungsbereich hat.",
     "%S no puede mostrar su icono porque el escritorio no tiene área de notificación.",
     "%S ne peut pas afficher son icône car le bureau n'a pas de zone de notification.",
     "%S cannot show its icon because the desktop has no notification area.",
     "%S não pode exibir seu ícone porque a área de trabalho não tem área de notificação."},
    {"smisc_systemnotifier_event_sol",
     "Um dieses Problem zu beheben, aktivieren Sie den Benachrichtigungsbereich des Desktops.",
     "Para resolver este problema, active el área de notificación del escritorio.",
     "Pour résoudre ce problème, activez la zone de notification du bureau.",
     "To resolve this issue, turn on the desktop's notification area.",
     "Para resolver este problema, ative a área de notificação da área de trabalho."},
    {"smisc_systemnotifier_event_title", "Benachrichtigungssymbol nicht verfügbar",
     "Icono de notificación no disponible", "Icône de notification indisponible",
     "Notification icon not available", "Ícone de notificação indisponível"},
    {"smisc_systemnotifier_servicemode_name", "Kovalt Server (Dienstmodus)",
     "Kovalt Server (modo de servicio)", "Kovalt Server (mode service)",
     "Kovalt Server (Service Mode)", "Kovalt Server (modo de serviço)"},
    {"smisc_systemnotifier_usermode_name", "Kovalt Server (Benutzermodus)",
     "Kovalt Server (modo de usuario)", "Kovalt Server (mode utilisateur)",
     "Kovalt Server (User Mode)", "Kovalt Server (modo de usuário)"},
    {"smisc_uiiplisten_enable_one", "Direkte Zel-Verbindungen erlauben",
     "Permitir conexiones Zel directas", "Autoriser les connexions Zel directes",
     "Allow direct Zel connections", "Permitir conexões Zel diretas"},
    {"smisc_uiiplisten_enable_two", "Direkte Zel-Verbindungen über TCP und UDP erlauben",
     "Permitir conexiones Zel directas sobre TCP y UDP",
     "Autoriser les connexions Zel directes sur TCP et UDP",
     "Allow direct Zel connections over TCP and UDP",
     "Permitir conexões Zel diretas por TCP e UDP"},
    {"smisc_uiiplisten_port", "Port:", "Puerto:", "Port :", "Port:", "Porta:"},
    {"smisc_uiiplisten_port_tip", "Der Port, auf dem Kovalt Server direkte Verbindungen annimmt",
     "El puerto en el que Kovalt Server acepta conexiones directas",
     "Le port sur lequel Kovalt Server accepte les connexions directes",
     "The port on which Kovalt Server accepts direct connections",
     "A porta na qual o Kovalt Server aceita conexões diretas"},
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
    {"smisc_zelauthuserdlg_confirm_password", "Kennwort bestätigen:", "Confirmar contraseña:",
     "Confirmer le mot de passe :", "Confirm password:", "Confirmar senha:"},
    {"smisc_zelauthuserdlg_enter_password",
     "Kennwort:", "Contraseña:", "Mot de passe :", "Password:", "Senha:"},
    {"smisc_zelauthuserdlg_info_notmatch", "Die Kennwörter stimmen nicht überein.",
     "Las contraseñas no coinciden.", "Les mots de passe ne correspondent pas.",
     "The passwords do not match.", "As senhas não coincidem."},
    {"smisc_zelauthuserdlg_info_password",
     "Geben Sie das Kennwort ein, mit dem sich dieser Benutzer anmeldet.",
     "Introduzca la contraseña con la que inicia sesión este usuario.",
     "Saisissez le mot de passe avec lequel cet utilisateur se connecte.",
     "Enter the password this user signs in with.",
     "Digite a senha com a qual este usuário entra."},
    {"smisc_zelauthuserdlg_info_too_short", "Das Kennwort muss mindestens %D Zeichen lang sein.",
     "La contraseña debe tener al menos %D caracteres.",
     "Le mot de passe doit comporter au moins %D caractères.",
     "The password must be at least %D characters long.",
     "A senha deve ter pelo menos %D caracteres."},
    {"smisc_zelauthuserdlg_legacy_chk", "Verbindungen älterer Viewer erlauben",
     "Permitir conexiones de visores antiguos", "Autoriser les connexions des anciens visualiseurs",
     "Allow connections from older viewers", "Permitir conexões de visualizadores antigos"},
    {"smisc_zelauthuserdlg_legacy_toolong",
     "Ältere Viewer verwenden nur die ersten %D Zeichen des Kennworts.",
     "Los visores antiguos solo usan los primeros %D caracteres de la contraseña.",
     "Les anciens visualiseurs n'utilisent que les %D premiers caractères du mot de passe.",
     "Older viewers use only the first %D characters of the password.",
     "Visualizadores antigos usam apenas os primeiros %D caracteres da senha."},
    {"smisc_zelauthuserdlg_title_add", "Benutzer hinzufügen", "Agregar usuario",
     "Ajouter un utilisateur", "Add User", "Adicionar usuário"},
    {"smisc_zelauthuserdlg_title_edit", "Benutzer bearbeiten", "Editar usuario",
     "Modifier l'utilisateur", "Edit User", "Editar usuário"},
    {"smisc_zelauthuserdlg_user", "Benutzername:", "Nombre de usuario:", "Nom d'utilisateur :",
     "User name:", "Nome de usuário:"},
};

loc::BuiltInTableOnce gTable;

}  // namespace

std::span<const loc::BuiltInText> messageTable() {
  return kMessages;
}

int registerMessages() {
  if (gTable.first()) loc::addBuiltInTable(kMessages);
  return gTable.calls();
}

}  // namespace smisc
