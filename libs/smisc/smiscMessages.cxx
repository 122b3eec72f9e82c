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
