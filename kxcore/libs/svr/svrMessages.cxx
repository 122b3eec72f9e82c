#include "svr/svrMessages.h"

#include <atomic>
#include <iterator>

#include "loc/BuiltInTable.h"

namespace svr {

namespace {

// Keys in ascending byte order; columns de, es, fr, en, pt. "pt" has no
// text for the desktop-session switch, which falls back like any missing
// translation.
const loc::BuiltInText kMessages[] = {
    {"svr_capture_fail_msg", "Der Desktop kann derzeit nicht angezeigt werden",
     "No se puede mostrar el escritorio en este momento",
     "Impossible d'afficher le bureau pour le moment", "Cannot currently show the desktop",
     "No momento não é possível mostrar a área de trabalho"},
    {"svr_param_accept_cuttext",
     "Verbundenen Benutzern erlauben, Text aus der Zwischenablage auf diesem Gerät einzufügen.",
     "Permitir que los usuarios conectados peguen texto del portapapeles en este dispositivo.",
     "Autoriser les utilisateurs connectés à coller du texte du presse-papiers sur cet appareil.",
     "Allow connected users to paste clipboard text on this device.",
     "Permitir que os usuários conectados colem texto da área de transferência neste dispositivo."},
    {"svr_param_accept_keyevents",
     "Verbundenen Benutzern erlauben, dieses Gerät über die Tastatur zu steuern.",
     "Permitir que los usuarios conectados controlen este dispositivo con el teclado.",
     "Autoriser les utilisateurs connectés à contrôler cet appareil avec le clavier.",
     "Allow connected users to control this device using the keyboard.",
     "Permitir que os usuários conectados controlem este dispositivo usando o teclado."},
    {"svr_param_accept_pointerevents",
     "Verbundenen Benutzern erlauben, dieses Gerät mit der Maus zu steuern.",
     "Permitir que los usuarios conectados controlen este dispositivo con el ratón.",
     "Autoriser les utilisateurs connectés à contrôler cet appareil avec la souris.",
     "Allow connected users to control this device using the mouse.",
     "Permitir que os usuários conectados controlem este dispositivo usando o mouse."},
    {"svr_param_alwaysshowcursor",
     "Verbundenen Benutzern immer den lokalen Mauszeiger anzeigen, auch wenn er auf diesem Gerät "
     "ausgeblendet ist.",
     "Mostrar siempre el cursor local a los usuarios conectados, aunque esté oculto en este "
     "dispositivo.",
     "Toujours afficher le curseur local aux utilisateurs connectés, même s'il est masqué sur cet "
     "appareil.",
     "Always show the local cursor to connected users, even when it is hidden on this device.",
     "Sempre mostrar o cursor local aos usuários conectados, mesmo quando estiver oculto neste "
     "dispositivo."},
    {"svr_param_comparefb",
     "Pixelvergleich im Bildspeicher durchführen, um unnötige Aktualisierungen zu vermeiden.",
     "Comparar los píxeles del búfer de imagen para reducir las actualizaciones innecesarias.",
     "Comparer les pixels du tampon d'image pour réduire les mises à jour inutiles.",
     "Perform pixel comparison on framebuffer to reduce unnecessary updates.",
     "Comparar os pixels do buffer de imagem para reduzir atualizações desnecessárias."},
    {"svr_param_followrdp",
     "Der aktiven Remotedesktopsitzung folgen, damit verbundene Benutzer denselben Desktop wie "
     "deren Benutzer sehen.",
     "Seguir la sesión de Escritorio remoto activa, para que los usuarios conectados vean el mismo "
     "escritorio que su usuario.",
     "Suivre la session Bureau à distance active, afin que les utilisateurs connectés voient le "
     "même bureau que son utilisateur.",
     "Follow the active Remote Desktop session, so that connected users see the same desktop as "
     "its user.",
     "Acompanhar a sessão de Área de Trabalho Remota ativa, para que os usuários conectados vejam "
     "a mesma área de trabalho que o seu usuário."},
    {"svr_param_guestauth_perms",
     "Gästen erlauben, sich mit bestimmten Berechtigungen zu verbinden.",
     "Permitir que los invitados se conecten con determinados permisos.",
     "Autoriser les invités à se connecter avec certaines autorisations.",
     "Allow guests to connect with particular permissions.",
     "Permitir que convidados se conectem com determinadas permissões."},
    {"svr_param_guestauth_pwd", "Binäre Kodierung des Kennworts für den Gastzugang.",
     "Codificación binaria de la contraseña para el acceso de invitados.",
     "Codage binaire du mot de passe pour l'accès invité.",
     "Binary encoding of password for guest access.",
     "Codificação binária da senha para acesso de convidados."},
    {"svr_param_hide_osk",
     "Die Bildschirmtastatur dieses Geräts ausblenden, solange Benutzer verbunden sind.",
     "Ocultar el teclado en pantalla de este dispositivo mientras haya usuarios conectados.",
     "Masquer le clavier visuel de cet appareil tant que des utilisateurs sont connectés.",
     "Hide the on-screen keyboard of this device while users are connected.",
     "Ocultar o teclado virtual deste dispositivo enquanto houver usuários conectados."},
    {"svr_param_ipclientaddresses",
     "Verbindungen nach IP-Adresse filtern, um bestimmte Geräte zuzulassen, nachzufragen oder "
     "abzulehnen, oder + für Verbindungen von allen.",
     "Filtrar las conexiones por dirección IP para permitir, consultar o rechazar determinados "
     "dispositivos, o + para permitir conexiones de todos.",
     "Filtrer les connexions par adresse IP pour autoriser, interroger ou refuser certains "
     "appareils, ou + pour autoriser les connexions de tous.",
     "Filter connections by IP address to allow, query, or reject particular devices, or + to "
     "allow connections from all.",
     "Filtrar as conexões por endereço IP para permitir, consultar ou rejeitar determinados "
     "dispositivos, ou + para permitir conexões de todos."},
    {"svr_param_mac_capturemethod",
     "Bildschirmänderungen mit der optimalen Methode (0) oder durch Abfragen (1) erfassen.",
     "Capturar las actualizaciones de pantalla con el método óptimo (0) o mediante sondeo (1).",
     "Capturer les mises à jour de l'écran avec la méthode optimale (0) ou par interrogation (1).",
     "Capture screen updates using the optimal method (0) or by polling (1).",
     "Capturar as atualizações da tela com o método ideal (0) ou por sondagem (1)."},
    {"svr_param_mac_keyeventmethod",
     "Tastaturereignisse mit der optimalen Methode (0) oder als Ereignisse niedriger Ebene (1) "
     "einspeisen.",
     "Inyectar los eventos de teclado con el método óptimo (0) o como eventos de bajo nivel (1).",
     "Injecter les événements clavier avec la méthode optimale (0) ou comme événements de bas "
     "niveau (1).",
     "Inject keyboard events using the optimal method (0) or as low-level events (1).",
     "Injetar os eventos de teclado com o método ideal (0) ou como eventos de baixo nível (1)."},
    {"svr_param_monitor_mac",
     "Der Monitor, der verbundenen Benutzern übertragen wird, oder leer, um alle Monitore zu "
     "übertragen.",
     "El monitor que se transmite a los usuarios conectados, o vacío para transmitir todos los "
     "monitores.",
     "Le moniteur transmis aux utilisateurs connectés, ou vide pour transmettre tous les "
     "moniteurs.",
     "The monitor to remote to connected users, or empty to remote all monitors.",
     "O monitor transmitido aos usuários conectados, ou vazio para transmitir todos os monitores."},
    {"svr_param_remapkeys",
     "Tastaturtasten zuordnen oder vertauschen. Geben Sie eine kommagetrennte Liste hexadezimaler "
     "Keysyms an, mit 0x vorangestellt und durch -> (zuordnen) oder <> (vertauschen) getrennt.",
     "Asignar o intercambiar teclas. Especifique una lista separada por comas de keysyms "
     "hexadecimales, con el prefijo 0x y separados por -> (para asignar) o <> (para intercambiar).",
     "Associer ou permuter des touches du clavier. Indiquez une liste, séparée par des virgules, "
     "de keysyms hexadécimaux précédés de 0x et séparés par -> (pour associer) ou <> (pour "
     "permuter).",
     "Map or swap keyboard keys. Specify a comma-separated list of hexadecimal keysyms, prefixed "
     "by 0x and separated by -> (to map) or <> (to swap).",
     "Mapear ou trocar teclas do teclado. Especifique uma lista separada por vírgulas de keysyms "
     "hexadecimais, com o prefixo 0x e separados por -> (para mapear) ou <> (para trocar)."},
    {"svr_param_sconn_alwaysshared",
     "Legt zusammen mit NeverShared und der Einstellung des verbindenden Benutzers fest, ob "
     "mehrere gleichzeitig verbundene Benutzer zulässig sind.",
     "Determina si se permiten varios usuarios conectados a la vez, junto con NeverShared y la "
     "preferencia del usuario que se conecta.",
     "Détermine si plusieurs utilisateurs connectés simultanément sont autorisés, conjointement "
     "avec NeverShared et la préférence de l'utilisateur qui se connecte.",
     "Determine whether multiple simultaneous connected users are allowed, in conjunction with "
     "NeverShared and the connecting user's preference.",
     "Determina se vários usuários conectados simultaneamente são permitidos, em conjunto com "
     "NeverShared e a preferência do usuário que se conecta."},
    {"svr_param_sconn_authtimeout",
     "Die Anzahl Sekunden, die verbindende Benutzer für die Authentifizierung haben.",
     "El número de segundos que tienen los usuarios que se conectan para autenticarse.",
     "Le nombre de secondes accordées aux utilisateurs qui se connectent pour s'authentifier.",
     "The number of seconds to give connecting users time to authenticate.",
     "O número de segundos que os usuários que se conectam têm para se autenticar."},
    {"svr_param_sconn_conntimeout",
     "Die maximale Dauer einer Verbindung in Sekunden, oder 0 für keine Zeitbegrenzung.",
     "El número máximo de segundos que puede durar una conexión, o 0 para no limitarla.",
     "La durée maximale d'une connexion en secondes, ou 0 pour aucune limite.",
     "The maximum number of seconds a connection may last, or 0 for no timeout.",
     "O número máximo de segundos que uma conexão pode durar, ou 0 para nenhum limite."},
    {"svr_param_sconn_disconnectclients",
     "Wenn nur ein verbundener Benutzer gleichzeitig zulässig ist, legt fest, ob dies der erste "
     "(False) oder der letzte (True) verbundene Benutzer ist.",
     "Cuando solo se permite un usuario conectado a la vez, determina si es el primero (False) o "
     "el último (True) en conectarse.",
     "Lorsqu'un seul utilisateur connecté à la fois est autorisé, détermine s'il s'agit du premier "
     "(False) ou du dernier (True) utilisateur connecté.",
     "When only one connected user at a time is allowed, determine whether that is the first "
     "(False) or last (True) connected user.",
     "Quando apenas um usuário conectado por vez é permitido, determina se é o primeiro (False) ou "
     "o último (True) usuário conectado."},
    {"svr_param_sconn_idletimeout",
     "Die Anzahl Sekunden, bevor untätige Benutzer getrennt werden, oder 0 für keine "
     "Zeitbegrenzung.",
     "El número de segundos de espera antes de desconectar a los usuarios inactivos, o 0 para no "
     "limitarlo.",
     "Le nombre de secondes avant la déconnexion des utilisateurs inactifs, ou 0 pour aucune "
     "limite.",
     "The number of seconds to wait before disconnecting idle users, or 0 to set no timeout.",
     "O número de segundos de espera antes de desconectar usuários inativos, ou 0 para nenhum "
     "limite."},
    {"svr_param_sconn_nevershared",
     "Legt zusammen mit AlwaysShared und der Einstellung des verbindenden Benutzers fest, ob "
     "mehrere gleichzeitig verbundene Benutzer zulässig sind.",
     "Determina si se permiten varios usuarios conectados a la vez, junto con AlwaysShared y la "
     "preferencia del usuario que se conecta.",
     "Détermine si plusieurs utilisateurs connectés simultanément sont autorisés, conjointement "
     "avec AlwaysShared et la préférence de l'utilisateur qui se connecte.",
     "Determine whether multiple simultaneous connected users are allowed, in conjunction with "
     "AlwaysShared and the connecting user's preference.",
     "Determina se vários usuários conectados simultaneamente são permitidos, em conjunto com "
     "AlwaysShared e a preferência do usuário que se conecta."},
    {"svr_param_sconn_serverpreferredencoding",
     "Geben Sie 'Viewer' an, um die Kodierungseinstellung des verbundenen Benutzers zu verwenden, "
     "oder eine bestimmte Kodierung, um sie zu übersteuern.",
     "Especifique 'Viewer' para usar la preferencia de codificación del usuario conectado, o una "
     "codificación concreta para reemplazarla.",
     "Indiquez 'Viewer' pour utiliser la préférence d'encodage de l'utilisateur connecté, ou un "
     "encodage particulier pour la remplacer.",
     "Specify 'Viewer' to use the connected user's encoding preference, or a particular encoding "
     "to override it.",
     "Especifique 'Viewer' para usar a preferência de codificação do usuário conectado, ou uma "
     "codificação específica para substituí-la."},
    {"svr_param_sdisplay_blankscreen",
     "Den Bildschirm dieses Geräts abdunkeln, solange Benutzer verbunden sind.",
     "Oscurecer la pantalla de este dispositivo mientras haya usuarios conectados.",
     "Masquer l'écran de cet appareil tant que des utilisateurs sont connectés.",
     "Blank the screen of this device while users are connected.",
     "Escurecer a tela deste dispositivo enquanto houver usuários conectados."},
    {"svr_param_sdisplay_blankscreencustom",
     "Statt eines leeren Bildschirms eigene Inhalte auf diesem Gerät anzeigen, solange Benutzer "
     "verbunden sind.",
     "Mostrar contenido personalizado en lugar de una pantalla en blanco en este dispositivo "
     "mientras haya usuarios conectados.",
     "Afficher un contenu personnalisé au lieu d'un écran vide sur cet appareil tant que des "
     "utilisateurs sont connectés.",
     "Show custom content instead of a blank screen on this device while users are connected.",
     "Mostrar conteúdo personalizado em vez de uma tela vazia neste dispositivo enquanto houver "
     "usuários conectados."},
    {"svr_param_sdisplay_blankscreendetails",
     "Verbindungsdetails auf dem abgedunkelten Bildschirm dieses Geräts anzeigen.",
     "Mostrar los detalles de la conexión en la pantalla oscurecida de este dispositivo.",
     "Afficher les détails de la connexion sur l'écran masqué de cet appareil.",
     "Show connection details on the blanked screen of this device.",
     "Mostrar os detalhes da conexão na tela escurecida deste dispositivo."},
    {"svr_param_sdisplay_blankscreenimagepath",
     "Der Pfad eines Bildes, das auf dem abgedunkelten Bildschirm dieses Geräts angezeigt wird.",
     "La ruta de una imagen que se muestra en la pantalla oscurecida de este dispositivo.",
     "Le chemin d'une image affichée sur l'écran masqué de cet appareil.",
     "The path of an image to show on the blanked screen of this device.",
     "O caminho de uma imagem exibida na tela escurecida deste dispositivo."},
    {"svr_param_sdisplay_disable_effects",
     "Visuelle Effekte auf diesem Gerät deaktivieren, solange Benutzer verbunden sind.",
     "Desactivar los efectos visuales en este dispositivo mientras haya usuarios conectados.",
     "Désactiver les effets visuels sur cet appareil tant que des utilisateurs sont connectés.",
     "Disable visual effects on this device while users are connected.",
     "Desativar os efeitos visuais neste dispositivo enquanto houver usuários conectados."},
    {"svr_param_sdisplay_disablelocalinputs",
     "Die lokale Tastatur und Maus dieses Geräts sperren, solange Benutzer verbunden sind.",
     "Impedir el uso del teclado y el ratón locales de este dispositivo mientras haya usuarios "
     "conectados.",
     "Empêcher l'utilisation du clavier et de la souris locaux de cet appareil tant que des "
     "utilisateurs sont connectés.",
     "Prevent the local keyboard and mouse of this device from being used while users are "
     "connected.",
     "Impedir o uso do teclado e do mouse locais deste dispositivo enquanto houver usuários "
     "conectados."},
    {"svr_param_sdisplay_remove_pattern",
     "Das Desktopmuster dieses Geräts entfernen, solange Benutzer verbunden sind.",
     "Quitar el patrón del escritorio de este dispositivo mientras haya usuarios conectados.",
     "Supprimer le motif du bureau de cet appareil tant que des utilisateurs sont connectés.",
     "Remove the desktop pattern of this device while users are connected.",
     "Remover o padrão da área de trabalho deste dispositivo enquanto houver usuários conectados."},
    {"svr_param_sdisplay_remove_wallpaper",
     "Das Hintergrundbild dieses Geräts entfernen, solange Benutzer verbunden sind.",
     "Quitar el fondo de pantalla de este dispositivo mientras haya usuarios conectados.",
     "Supprimer le fond d'écran de cet appareil tant que des utilisateurs sont connectés.",
     "Remove the desktop wallpaper of this device while users are connected.",
     "Remover o papel de parede deste dispositivo enquanto houver usuários conectados."},
    {"svr_param_send_cuttext",
     "Text aus der Zwischenablage dieses Geräts übertragen, damit verbundene Benutzer ihn auf "
     "ihren eigenen Geräten einfügen können.",
     "Transferir el texto del portapapeles de este dispositivo para que los usuarios conectados "
     "puedan pegarlo en sus propios dispositivos.",
     "Transférer le texte du presse-papiers de cet appareil afin que les utilisateurs connectés "
     "puissent le coller sur leurs propres appareils.",
     "Transfer clipboard text from this device so that connected users can paste it on their own "
     "devices.",
     "Transferir o texto da área de transferência deste dispositivo para que os usuários "
     "conectados possam colá-lo em seus próprios dispositivos."},
    {"svr_param_simulatesas",
     "Verbundenen Benutzern erlauben, die sichere Aufmerksamkeitssequenz (Strg-Alt-Entf) an dieses "
     "Gerät zu senden.",
     "Permitir que los usuarios conectados envíen la secuencia de atención segura (Ctrl-Alt-Supr) "
     "a este dispositivo.",
     "Autoriser les utilisateurs connectés à envoyer la séquence d'attention sécurisée "
     "(Ctrl-Alt-Suppr) à cet appareil.",
     "Allow connected users to send the secure attention sequence (Ctrl-Alt-Del) to this device.",
     "Permitir que os usuários conectados enviem a sequência de atenção segura (Ctrl-Alt-Del) a "
     "este dispositivo."},
    {"svr_param_ssecurityfactory_auth",
     "Die Authentifizierungsverfahren, die eingehenden Verbindungen angeboten werden (SingleSignOn "
     "| SystemAuth | ZelAuth | Certificate | Radius | InteractiveSystemAuth | Duo | CloudSso), "
     "oder None, um den Kennwortschutz abzuschalten (nur für direkte Verbindungen, nicht "
     "empfohlen).",
     "Los esquemas de autenticación que se ofrecen a las conexiones entrantes (SingleSignOn | "
     "SystemAuth | ZelAuth | Certificate | Radius | InteractiveSystemAuth | Duo | CloudSso), o "
     "None para desactivar la protección por contraseña (solo conexiones directas; no "
     "recomendado).",
     "Les méthodes d'authentification proposées aux connexions entrantes (SingleSignOn | "
     "SystemAuth | ZelAuth | Certificate | Radius | InteractiveSystemAuth | Duo | CloudSso), ou "
     "None pour désactiver la protection par mot de passe (connexions directes uniquement, "
     "déconseillé).",
     "The authentication scheme(s) to offer for incoming connections (SingleSignOn | SystemAuth | "
     "ZelAuth | Certificate | Radius | InteractiveSystemAuth | Duo | CloudSso), or None to turn "
     "off password protection (direct connections only, and not recommended).",
     "Os esquemas de autenticação oferecidos às conexões de entrada (SingleSignOn | SystemAuth | "
     "ZelAuth | Certificate | Radius | InteractiveSystemAuth | Duo | CloudSso), ou None para "
     "desativar a proteção por senha (somente conexões diretas; não recomendado)."},
    {"svr_param_ssecurityfactory_enc",
     "Die Verschlüsselungsstufe, die eingehenden Verbindungen angeboten wird (AlwaysMaximum | "
     "AlwaysOn | PreferOn | PreferOff), oder AlwaysOff, um die Verschlüsselung abzuschalten (nur "
     "für direkte Verbindungen, nicht empfohlen).",
     "El nivel de cifrado que se ofrece a las conexiones entrantes (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), o AlwaysOff para desactivar el cifrado (solo conexiones directas; no "
     "recomendado).",
     "Le niveau de chiffrement proposé aux connexions entrantes (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), ou AlwaysOff pour désactiver le chiffrement (connexions directes "
     "uniquement, déconseillé).",
     "The level of encryption to offer for incoming connections (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), or AlwaysOff to turn off encryption (direct connections only, and not "
     "recommended).",
     "O nível de criptografia oferecido às conexões de entrada (AlwaysMaximum | AlwaysOn | "
     "PreferOn | PreferOff), ou AlwaysOff para desativar a criptografia (somente conexões diretas; "
     "não recomendado)."},
    {"svr_param_ssecurityfactory_revsectypes",
     "Die älteren Sicherheitsverfahren, die umgekehrten Verbindungen angeboten werden, oder "
     "\"<auto>\", um sie über den Parameter Encryption zu bestimmen.",
     "Los esquemas de seguridad heredados que se ofrecen a las conexiones inversas, o \"<auto>\" "
     "para determinarlos con el parámetro Encryption.",
     "Les anciennes méthodes de sécurité proposées aux connexions inverses, ou \"<auto>\" pour les "
     "déterminer à l'aide du paramètre Encryption.",
     "The legacy security scheme(s) to offer for reverse connections, or \"<auto>\" to determine "
     "using the Encryption parameter.",
     "Os esquemas de segurança legados oferecidos às conexões reversas, ou \"<auto>\" para "
     "determiná-los pelo parâmetro Encryption."},
    {"svr_param_ssecurityfactory_sectypes",
     "Die älteren Sicherheitsverfahren, die eingehenden Verbindungen mit RFB-Protokollversion 3 "
     "oder 4 angeboten werden, oder \"<auto>\", um sie über die Parameter Encryption und "
     "Authentication zu bestimmen.",
     "Los esquemas de seguridad heredados que se ofrecen a las conexiones entrantes con la versión "
     "3 o 4 del protocolo RFB, o \"<auto>\" para determinarlos con los parámetros Encryption y "
     "Authentication.",
     "Les anciennes méthodes de sécurité proposées aux connexions entrantes en version 3 ou 4 du "
     "protocole RFB, ou \"<auto>\" pour les déterminer à l'aide des paramètres Encryption et "
     "Authentication.",
     "The legacy security scheme(s) to offer for incoming RFB protocol version 3 or 4 connections, "
     "or \"<auto>\" to determine using the Encryption and Authentication parameters.",
     "Os esquemas de segurança legados oferecidos às conexões de entrada com a versão 3 ou 4 do "
     "protocolo RFB, ou \"<auto>\" para determiná-los pelos parâmetros Encryption e "
     "Authentication."},
    {"svr_param_usecaptureblt",
     "Überlagerte (halbtransparente) Fenster bei der Bildschirmerfassung einbeziehen.",
     "Incluir las ventanas superpuestas (semitransparentes) al capturar la pantalla.",
     "Inclure les fenêtres superposées (semi-transparentes) lors de la capture de l'écran.",
     "Include layered (semi-transparent) windows when capturing the screen.",
     "Incluir as janelas sobrepostas (semitransparentes) ao capturar a tela."},
    {"svr_param_win_sdisplay_capturemethod",
     "Bildschirmänderungen mit der optimalen Methode (0), durch Abfragen (1) oder über den "
     "Anzeigetreiber (2) erfassen.",
     "Capturar las actualizaciones de pantalla con el método óptimo (0), mediante sondeo (1) o con "
     "el controlador de pantalla (2).",
     "Capturer les mises à jour de l'écran avec la méthode optimale (0), par interrogation (1) ou "
     "avec le pilote d'affichage (2).",
     "Capture screen updates using the optimal method (0), by polling (1), or by using the display "
     "driver (2).",
     "Capturar as atualizações da tela com o método ideal (0), por sondagem (1) ou usando o driver "
     "de vídeo (2)."},
    {"svr_param_win_skeyboard_deadkeyaware",
     "Beim Einspeisen von Tasten die Tottasten des Tastaturlayouts dieses Geräts berücksichtigen.",
     "Tener en cuenta las teclas muertas de la distribución del teclado de este dispositivo al "
     "inyectar teclas.",
     "Tenir compte des touches mortes de la disposition du clavier de cet appareil lors de "
     "l'injection des touches.",
     "Take the dead keys of the keyboard layout of this device into account when injecting keys.",
     "Considerar as teclas mortas do layout de teclado deste dispositivo ao injetar teclas."},
    {"svr_param_zelauth_pwd",
     "Binäre Kodierung des Kennworts, das ein verbindender Benutzer bei der Authentifizierung mit "
     "dem Zel-Kennwort angeben muss.",
     "Codificación binaria de la contraseña que debe indicar un usuario que se conecta al usar la "
     "autenticación por contraseña de Zel.",
     "Codage binaire du mot de passe qu'un utilisateur qui se connecte doit fournir avec "
     "l'authentification par mot de passe Zel.",
     "Binary encoding of the password that a connecting user must supply when using Zel Password "
     "authentication.",
     "Codificação binária da senha que um usuário que se conecta deve fornecer ao usar a "
     "autenticação por senha Zel."},
    {"svr_param_zelauth_pwd_admin",
     "Binäre Kodierung des Kennworts für den Benutzer \"Admin\" bei der Authentifizierung mit dem "
     "Zel-Kennwort.",
     "Codificación binaria de la contraseña del usuario \"Admin\" al usar la autenticación por "
     "contraseña de Zel.",
     "Codage binaire du mot de passe de l'utilisateur \"Admin\" avec l'authentification par mot de "
     "passe Zel.",
     "Binary encoding of password for \"Admin\" user when using Zel Password authentication.",
     "Codificação binária da senha do usuário \"Admin\" ao usar a autenticação por senha Zel."},
    {"svr_param_zelauth_pwd_inputonly",
     "Binäre Kodierung des Kennworts für den Benutzer \"InputOnly\" bei der Authentifizierung mit "
     "dem Zel-Kennwort.",
     "Codificación binaria de la contraseña del usuario \"InputOnly\" al usar la autenticación por "
     "contraseña de Zel.",
     "Codage binaire du mot de passe de l'utilisateur \"InputOnly\" avec l'authentification par "
     "mot de passe Zel.",
     "Binary encoding of password for \"InputOnly\" user when using Zel Password authentication.",
     "Codificação binária da senha do usuário \"InputOnly\" ao usar a autenticação por senha Zel."},
    {"svr_param_zelauth_pwd_viewonly",
     "Binäre Kodierung des Kennworts für den Benutzer \"ViewOnly\" bei der Authentifizierung mit "
     "dem Zel-Kennwort.",
     "Codificación binaria de la contraseña del usuario \"ViewOnly\" al usar la autenticación por "
     "contraseña de Zel.",
     "Codage binaire du mot de passe de l'utilisateur \"ViewOnly\" avec l'authentification par mot "
     "de passe Zel.",
     "Binary encoding of password for \"ViewOnly\" user when using Zel Password authentication.",
     "Codificação binária da senha do usuário \"ViewOnly\" ao usar a autenticação por senha Zel."},
    {"svr_sauthentication_cloud_sso", "Single Sign-On (IdP über Kovalt-Dienste)",
     "Inicio de sesión único (IdP mediante los servicios de Kovalt)",
     "Authentification unique (IdP via les services Kovalt)",
     "Single Sign-On (IdP via Kovalt services)", "Logon único (IdP pelos serviços da Kovalt)"},
    {"svr_sauthentication_custom", "Benutzerdefiniert", "Personalizado", "Personnalisé", "Custom",
     "Personalizado"},
    {"svr_sauthentication_desc_cloud_sso",
     "Verbindende Benutzer werden über Kovalt-Dienste transparent mit ihren "
     "Single-Sign-On-Anmeldedaten authentifiziert. Der Zugriff wird über Gruppenmitgliedschaften "
     "gesteuert.",
     "Los usuarios que se conectan se autenticarán de forma transparente con sus credenciales de "
     "inicio de sesión único mediante los servicios de Kovalt. El acceso se controla por la "
     "pertenencia a grupos.",
     "Les utilisateurs qui se connectent sont authentifiés de façon transparente avec leurs "
     "identifiants d'authentification unique via les services Kovalt. L'accès est contrôlé par "
     "l'appartenance aux groupes.",
     "Connecting users should be transparently authenticated using their single sign-on "
     "credentials via Kovalt services. Access is controlled by group membership.",
     "Os usuários que se conectam serão autenticados de forma transparente com suas credenciais de "
     "logon único pelos serviços da Kovalt. O acesso é controlado pela associação a grupos."},
    {"svr_sauthentication_desc_interactivesystem",
     "Verbindende Benutzer geben bei Aufforderung ihren %1$S-Benutzernamen und danach alle "
     "weiteren angeforderten Systemanmeldedaten ein.",
     "Cuando se les solicite, los usuarios que se conectan deben introducir su nombre de usuario "
     "de %1$S y después las demás credenciales del sistema que se pidan.",
     "À l'invite, les utilisateurs qui se connectent doivent saisir leur nom d'utilisateur %1$S "
     "puis les autres identifiants système demandés.",
     "When prompted, connecting users should enter their %1$S user name followed by any additional "
     "requested system credentials.",
     "Quando solicitado, os usuários que se conectam devem digitar seu nome de usuário do %1$S "
     "seguido das demais credenciais do sistema solicitadas."},
    {"svr_sauthentication_desc_none",
     "Kovalt Server ist nicht kennwortgeschützt. Dies wird NICHT empfohlen.",
     "Kovalt Server no está protegido con contraseña. NO se recomienda.",
     "Kovalt Server n'est pas protégé par mot de passe. Ceci est DÉCONSEILLÉ.",
     "Kovalt Server is not password-protected. This is NOT recommended.",
     "O Kovalt Server não está protegido por senha. Isso NÃO é recomendado."},
    {"svr_sauthentication_desc_public_key",
     "Verbindende Benutzer werden transparent über ein eigenes Zertifikat authentifiziert, "
     "entweder auf einer Smartcard oder in einem Speicher des verbindenden Geräts.",
     "Los usuarios que se conectan se autenticarán de forma transparente mediante un certificado "
     "propio, en una tarjeta inteligente o en un almacén del dispositivo que se conecta.",
     "Les utilisateurs qui se connectent sont authentifiés de façon transparente par un certificat "
     "qu'ils possèdent, sur une carte à puce ou dans un magasin de l'appareil qui se connecte.",
     "Connecting users should be transparently authenticated by a certificate they own, either on "
     "a smartcard or in a store on the connecting device.",
     "Os usuários que se conectam serão autenticados de forma transparente por um certificado "
     "próprio, em um cartão inteligente ou em um repositório do dispositivo que se conecta."},
    {"svr_sauthentication_desc_single_sign_on",
     "Verbindende Benutzer werden automatisch durch sichere Netzwerkdienste authentifiziert.",
     "Los usuarios que se conectan se autenticarán automáticamente mediante servicios de red "
     "seguros.",
     "Les utilisateurs qui se connectent sont authentifiés automatiquement par des services réseau "
     "sécurisés.",
     "Connecting users should be automatically authenticated by secure network services.",
     "Os usuários que se conectam serão autenticados automaticamente por serviços de rede "
     "seguros."},
    {"svr_sauthentication_desc_system_duo",
     "Verbindende Benutzer geben bei Aufforderung ihren %1$S-Benutzernamen und ihr Kennwort ein "
     "und authentifizieren sich dann mit ihrem Duo-Gerät.",
     "Cuando se les solicite, los usuarios que se conectan deben introducir su nombre de usuario y "
     "contraseña de %1$S y después autenticarse con su dispositivo Duo.",
     "À l'invite, les utilisateurs qui se connectent doivent saisir leur nom d'utilisateur et leur "
     "mot de passe %1$S, puis s'authentifier avec leur appareil Duo.",
     "When prompted, connecting users should enter their %1$S user name and password, then "
     "authenticate using their Duo device.",
     "Quando solicitado, os usuários que se conectam devem digitar seu nome de usuário e senha do "
     "%1$S e depois se autenticar com seu dispositivo Duo."},
    {"svr_sauthentication_desc_system_password",
     "Verbindende Benutzer geben bei Aufforderung ihren %1$S-Benutzernamen und ihr Kennwort ein.",
     "Cuando se les solicite, los usuarios que se conectan deben introducir su nombre de usuario y "
     "contraseña de %1$S.",
     "À l'invite, les utilisateurs qui se connectent doivent saisir leur nom d'utilisateur et leur "
     "mot de passe %1$S.",
     "When prompted, connecting users should enter their %1$S user name and password.",
     "Quando solicitado, os usuários que se conectam devem digitar seu nome de usuário e senha do "
     "%1$S."},
    {"svr_sauthentication_desc_system_radius",
     "Verbindende Benutzer geben bei Aufforderung ihren %1$S-Benutzernamen und ihr Kennwort ein "
     "und authentifizieren sich dann bei einem RADIUS-Server.",
     "Cuando se les solicite, los usuarios que se conectan deben introducir su nombre de usuario y "
     "contraseña de %1$S y después autenticarse en un servidor RADIUS.",
     "À l'invite, les utilisateurs qui se connectent doivent saisir leur nom d'utilisateur et leur "
     "mot de passe %1$S, puis s'authentifier auprès d'un serveur RADIUS.",
     "When prompted, connecting users should enter their %1$S user name and password, then "
     "authenticate to a RADIUS server.",
     "Quando solicitado, os usuários que se conectam devem digitar seu nome de usuário e senha do "
     "%1$S e depois se autenticar em um servidor RADIUS."},
    {"svr_sauthentication_desc_system_securid",
     "Verbindende Benutzer geben bei Aufforderung ihren %1$S-Benutzernamen und ihr Kennwort ein "
     "und authentifizieren sich dann mit ihrem RSA SecurID®-Token.",
     "Cuando se les solicite, los usuarios que se conectan deben introducir su nombre de usuario y "
     "contraseña de %1$S y después autenticarse con su token RSA SecurID®.",
     "À l'invite, les utilisateurs qui se connectent doivent saisir leur nom d'utilisateur et leur "
     "mot de passe %1$S, puis s'authentifier avec leur jeton RSA SecurID®.",
     "When prompted, connecting users should enter their %1$S user name and password, then "
     "authenticate using their RSA SecurID® token.",
     "Quando solicitado, os usuários que se conectam devem digitar seu nome de usuário e senha do "
     "%1$S e depois se autenticar com seu token RSA SecurID®."},
    {"svr_sauthentication_desc_unset", "Die Authentifizierung ist nicht konfiguriert.",
     "La autenticación no está configurada.", "L'authentification n'est pas configurée.",
     "Authentication is not configured.", "A autenticação não está configurada."},
    {"svr_sauthentication_desc_zel_password",
     "Verbindende Benutzer geben bei Aufforderung das Zel-Kennwort ein.",
     "Cuando se les solicite, los usuarios que se conectan deben introducir la contraseña de Zel.",
     "À l'invite, les utilisateurs qui se connectent doivent saisir le mot de passe Zel.",
     "When prompted, connecting users should enter the Zel password.",
     "Quando solicitado, os usuários que se conectam devem digitar a senha Zel."},
    {"svr_sauthentication_duo", "Duo-Authentifizierung", "Autenticación Duo",
     "Authentification Duo", "Duo authentication", "Autenticação Duo"},
    {"svr_sauthentication_interactivesystem", "Interaktive %1$S-Authentifizierung",
     "Autenticación interactiva de %1$S", "Authentification %1$S interactive",
     "Interactive %1$S authentication", "Autenticação interativa do %1$S"},
    {"svr_sauthentication_none", "Keine", "Ninguna", "Aucune", "None", "Nenhuma"},
    {"svr_sauthentication_public_key", "Smartcard/Zertifikatspeicher",
     "Tarjeta inteligente/almacén de certificados", "Carte à puce/magasin de certificats",
     "Smartcard/certificate store", "Cartão inteligente/repositório de certificados"},
    {"svr_sauthentication_radius", "RADIUS-Authentifizierung", "Autenticación RADIUS",
     "Authentification RADIUS", "RADIUS authentication", "Autenticação RADIUS"},
    {"svr_sauthentication_securid", "RSA SecurID®-Authentifizierung", "Autenticación RSA SecurID®",
     "Authentification RSA SecurID®", "RSA SecurID® authentication", "Autenticação RSA SecurID®"},
    {"svr_sauthentication_single_sign_on", "Single Sign-On (SSPI/GSSAPI)",
     "Inicio de sesión único (SSPI/GSSAPI)", "Authentification unique (SSPI/GSSAPI)",
     "Single Sign-On (SSPI/GSSAPI)", "Logon único (SSPI/GSSAPI)"},
    {"svr_sauthentication_system_password", "%1$S-Kennwort", "Contraseña de %1$S",
     "Mot de passe %1$S", "%1$S password", "Senha do %1$S"},
    {"svr_sauthentication_unset", "Nicht konfiguriert", "Sin configurar", "Non configuré",
     "Not configured", "Não configurado"},
    {"svr_sauthentication_zel_password", "Zel-Gerätekennwort", "Contraseña de dispositivo de Zel",
     "Mot de passe d'appareil Zel", "Zel Device Password", "Senha de dispositivo Zel"},
    {"svr_sconn_close_auth_timeout", "Die Zeit für die Authentifizierung ist abgelaufen.",
     "Se ha agotado el tiempo de autenticación.", "Le délai d'authentification a expiré.",
     "The authentication period has timed out.", "O tempo de autenticação esgotou."},
    {"svr_sconn_close_conn_timeout", "Die Zeit für diese Verbindung ist abgelaufen.",
     "Se ha agotado el tiempo de esta conexión.", "Cette connexion a expiré.",
     "This connection has timed out.", "O tempo desta conexão esgotou."},
    {"svr_sconn_close_idle_timeout", "Diese Verbindung wurde wegen Inaktivität beendet.",
     "Esta conexión ha caducado por inactividad.",
     "Cette connexion a expiré pour cause d'inactivité.",
     "This connection has timed out through inactivity.", "Esta conexão expirou por inatividade."},
    {"svr_sconn_non_shared", "Nicht gemeinsame Verbindung angefordert",
     "Se ha solicitado una conexión no compartida", "Connexion non partagée demandée",
     "Non-shared connection requested", "Conexão não compartilhada solicitada"},
    {"svr_sconn_queryconnect_reject",
     "Verbindung vom Benutzer des Kovalt Server-Computers abgelehnt.",
     "El usuario del equipo de Kovalt Server ha rechazado la conexión.",
     "Connexion refusée par l'utilisateur de l'ordinateur Kovalt Server.",
     "Connection rejected by Kovalt Server computer user.",
     "Conexão rejeitada pelo usuário do computador do Kovalt Server."},
    {"svr_sconn_queryconnect_timeout",
     "Der Benutzer des Kovalt Server-Computers hat auf die Verbindungsanfrage nicht reagiert.",
     "El usuario del equipo de Kovalt Server no ha respondido a la solicitud de conexión.",
     "L'utilisateur de l'ordinateur Kovalt Server n'a pas répondu à la demande de connexion.",
     "The Kovalt Server computer user did not respond to the connection request.",
     "O usuário do computador do Kovalt Server não respondeu à solicitação de conexão."},
    {"svr_sconn_server_in_use", "Kovalt Server wird bereits verwendet",
     "Kovalt Server ya está en uso", "Kovalt Server est déjà utilisé",
     "Kovalt Server is already in use", "O Kovalt Server já está em uso"},
    {"svr_sdisplay_wake_display_reason",
     "Der Bildschirm wird aktiviert, damit verbundene Benutzer den Desktop sehen können",
     "Activando la pantalla para que los usuarios conectados puedan ver el escritorio",
     "Réveil de l'écran afin que les utilisateurs connectés puissent voir le bureau",
     "Waking the display so that connected users can see the desktop",
     "Ativando a tela para que os usuários conectados possam ver a área de trabalho"},
    {"svr_sencryption_always_maximum", "Immer maximal", "Siempre máximo", "Toujours maximal",
     "Always maximum", "Sempre máximo"},
    {"svr_sencryption_always_maximum_display", "Immer maximal (256-Bit-AES)",
     "Siempre máximo (AES de 256 bits)", "Toujours maximal (AES 256 bits)",
     "Always maximum (256-bit AES)", "Sempre máximo (AES de 256 bits)"},
    {"svr_sencryption_always_off", "Immer aus", "Siempre desactivado", "Toujours désactivé",
     "Always off", "Sempre desativado"},
    {"svr_sencryption_always_on", "Immer an", "Siempre activado", "Toujours activé", "Always on",
     "Sempre ativado"},
    {"svr_sencryption_always_on_display", "Immer an (mindestens 128-Bit-AES)",
     "Siempre activado (AES de al menos 128 bits)", "Toujours activé (AES 128 bits minimum)",
     "Always on (at least 128-bit AES)", "Sempre ativado (AES de pelo menos 128 bits)"},
    {"svr_sencryption_custom_display", "Benutzerdefiniert", "Personalizado", "Personnalisé",
     "Custom", "Personalizado"},
    {"svr_sencryption_prefer_off", "Bevorzugt aus", "Preferiblemente desactivado",
     "De préférence désactivé", "Prefer off", "Preferencialmente desativado"},
    {"svr_sencryption_prefer_on", "Bevorzugt an", "Preferiblemente activado",
     "De préférence activé", "Prefer on", "Preferencialmente ativado"},
    {"svr_server_app_name_r", "Kovalt® Server", "Kovalt® Server", "Kovalt® Server",
     "Kovalt® Server", "Kovalt® Server"},
    {"svr_server_exit", "Kovalt Server wurde beendet", "Kovalt Server se ha cerrado",
     "Kovalt Server s'est arrêté", "Kovalt Server exited", "O Kovalt Server foi encerrado"},
    {"svr_server_shutdown", "Kovalt Server wird heruntergefahren", "Kovalt Server se está cerrando",
     "Kovalt Server est en cours d'arrêt", "Kovalt Server is shutting down",
     "O Kovalt Server está sendo desligado"},
    {"svr_server_stopped", "Kovalt Server wurde angehalten", "Kovalt Server se ha detenido",
     "Kovalt Server a été arrêté", "Kovalt Server stopped", "O Kovalt Server foi parado"},
    {"svr_server_userinitiated_close", "Sitzung vom Benutzer beendet",
     "Sesión finalizada por el usuario", "Session terminée par l'utilisateur",
     "Session terminated by user", "Sessão encerrada pelo usuário"},
    {"svr_tcchelper_checking_html",
     "<p>Es wird geprüft, ob dieses Gerät die Steuerung durch Kovalt Server erlaubt...</p>",
     "<p>Comprobando si este dispositivo permite que Kovalt Server lo controle...</p>",
     "<p>Vérification de l'autorisation de contrôle de cet appareil par Kovalt Server...</p>",
     "<p>Checking whether this device allows Kovalt Server to control it...</p>",
     "<p>Verificando se este dispositivo permite que o Kovalt Server o controle...</p>"},
    {"svr_tcchelper_skip", "Überspringen", "Omitir", "Ignorer", "Skip", "Ignorar"},
    {"svr_tcchelper_skip_warning",
     "Ohne diese Berechtigungen können verbundene Benutzer dieses Gerät möglicherweise nicht sehen "
     "oder steuern.",
     "Sin estos permisos, es posible que los usuarios conectados no puedan ver ni controlar este "
     "dispositivo.",
     "Sans ces autorisations, les utilisateurs connectés risquent de ne pas pouvoir voir ni "
     "contrôler cet appareil.",
     "Without these permissions connected users may not be able to see or control this device.",
     "Sem essas permissões, os usuários conectados talvez não consigam ver nem controlar este "
     "dispositivo."},
    {"svr_tcchelper_title", "Berechtigungen von Kovalt Server", "Permisos de Kovalt Server",
     "Autorisations de Kovalt Server", "Kovalt Server permissions", "Permissões do Kovalt Server"},
    {"svr_winsdisplay_session_switch",
     "Die Desktopsitzung hat gewechselt; verbundene Benutzer sehen jetzt die neue Sitzung.",
     "La sesión de escritorio ha cambiado; los usuarios conectados ven ahora la nueva sesión.",
     "La session de bureau a changé ; les utilisateurs connectés voient maintenant la nouvelle "
     "session.",
     "The desktop session changed; connected users now see the new session.", nullptr},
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

}  // namespace svr
