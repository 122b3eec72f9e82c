#include "rfb/rfbMessages.h"

#include "loc/Localize.h"

namespace rfb {

namespace {

// clang-format off
const MessageEntry kMessages[] = {
  {"rfb_cconnection_reading_ver_failed",
   "Lesen der Version fehlgeschlagen: kein RFB-Server?",
   "Error al leer la versión: ¿no es un servidor RFB?",
   "Échec de la lecture de la version : pas un serveur RFB ?",
   "Reading version failed: not an RFB server?",
   "Falha ao ler a versão: não é um servidor RFB?"},
  {"rfb_connection_no_keep_alive_response",
   "Zeitüberschreitung beim Warten auf die Antwort auf die \"Keep-Alive\"-Nachricht",
   "Se agotó el tiempo de espera de la respuesta al mensaje \"keep alive\"",
   "Délai dépassé en attendant la réponse au message \"keep alive\"",
   "Timed out waiting for response to \"keep alive\" message",
   "Tempo esgotado aguardando a resposta à mensagem \"keep alive\""},
  {"rfb_cprotov4down_ard_incompatible_version",
   "Um eine Verbindung mit Apple Remote Desktop (10.4) oder mit der in Mac OS X integrierten "
   "Bildschirmfreigabe/Entfernten Verwaltung (ab 10.5) herzustellen, aktivieren Sie die Option "
   "'Zel-Viewer dürfen den Bildschirm mit Kennwort steuern'.",
   "Para conectarse a Apple Remote Desktop (10.4) o a Compartir pantalla/Gestión remota (10.5 en "
   "adelante) integrados en Mac OS X, active la opción 'Los visores Zel pueden controlar la "
   "pantalla con contraseña'.",
   "Pour vous connecter à Apple Remote Desktop (10.4) ou au Partage d'écran/à la Gestion à "
   "distance (10.5 et versions ultérieures) intégrés à Mac OS X, activez l'option 'Les "
   "visionneuses Zel peuvent contrôler l'écran avec un mot de passe'.",
   "To connect to Apple Remote Desktop (10.4) or Screen Sharing/Remote Management (10.5 "
   "onwards) built-in to Mac OS X, turn on the 'Zel viewers may control screen with password' "
   "option.",
   "Para se conectar ao Apple Remote Desktop (10.4) ou ao Compartilhamento de Tela/"
   "Gerenciamento Remoto (10.5 em diante) integrados ao Mac OS X, ative a opção 'Visualizadores "
   "Zel podem controlar a tela com senha'."},
  {"rfb_cprotov4down_nomatchingsectypes",
   "Keine passenden Sicherheitstypen",
   "No hay tipos de seguridad coincidentes",
   "Aucun type de sécurité correspondant",
   "No matching security types",
   "Nenhum tipo de segurança correspondente"},
  {"rfb_cprotov5_no_ciphers",
   "Für dieses Gerät sind keine Cipher-Suites konfiguriert.  Prüfen Sie die Konfiguration und "
   "versuchen Sie es erneut.",
   "Este dispositivo no tiene conjuntos de cifrado configurados.  Compruebe la configuración e "
   "inténtelo de nuevo.",
   "Aucune suite de chiffrement n'est configurée sur cet appareil.  Vérifiez la configuration "
   "et réessayez.",
   "This device has no cipher suites configured.  Please check the configuration and try again.",
   "Este dispositivo não tem conjuntos de cifras configurados.  Verifique a configuração e "
   "tente novamente."},
  {"rfb_param_alter_shift_with_mods",
   "Ob der Zustand der Umschalttaste geändert wird, wenn Modifikatoren wie Strg und Alt "
   "gedrückt sind",
   "Si se modifica el estado de la tecla Mayús cuando se pulsan modificadores como Ctrl y Alt",
   "Modifier ou non l'état de la touche Maj lorsque des modificateurs tels que Ctrl et Alt sont "
   "enfoncés",
   "Whether to alter the Shift key state when modifiers such as Ctrl and Alt are pressed",
   "Se o estado da tecla Shift deve ser alterado quando modificadores como Ctrl e Alt estão "
   "pressionados"},
  {"rfb_param_protocolversion",
   "Die höchste zu unterstützende Versionsnummer des RFB-Protokolls oder leer für alle.",
   "El número de versión máximo del protocolo RFB que se admite, o vacío para todos.",
   "Le numéro de version maximal du protocole RFB à prendre en charge, ou vide pour tous.",
   "The maximum version number of the RFB protocol to support, or empty for all.",
   "O número máximo de versão do protocolo RFB a suportar, ou vazio para todos."},
  {"rfb_security_128_AES",
   "128-Bit-AES-Verschlüsselung",
   "Cifrado AES de 128 bits",
   "Chiffrement AES 128 bits",
   "128-bit AES encryption",
   "Criptografia AES de 128 bits"},
  {"rfb_security_256_AES",
   "256-Bit-AES-Verschlüsselung",
   "Cifrado AES de 256 bits",
   "Chiffrement AES 256 bits",
   "256-bit AES encryption",
   "Criptografia AES de 256 bits"},
  {"rfb_security_no_encryption",
   "keine Verschlüsselung",
   "sin cifrado",
   "aucun chiffrement",
   "no encryption",
   "sem criptografia"},
  {"rfb_sprotov4down_no_3_3_sec_type",
   "Kein konfigurierter Sicherheitstyp wird für das RFB-Protokoll 3.3 unterstützt",
   "Ningún tipo de seguridad configurado es compatible con el protocolo RFB 3.3",
   "Aucun type de sécurité configuré n'est pris en charge par le protocole RFB 3.3",
   "No configured security type is supported for RFB protocol 3.3",
   "Nenhum tipo de segurança configurado é suportado pelo protocolo RFB 3.3"},
  {"rfb_sprotov4down_no_sec_types",
   "Für dieses Gerät sind keine Sicherheitstypen konfiguriert.  Prüfen Sie die Konfiguration "
   "und versuchen Sie es erneut.",
   "Este dispositivo no tiene tipos de seguridad configurados.  Compruebe la configuración e "
   "inténtelo de nuevo.",
   "Aucun type de sécurité n'est configuré sur cet appareil.  Vérifiez la configuration et "
   "réessayez.",
   "This device has no security types configured.  Please check the configuration and try "
   "again.",
   "Este dispositivo não tem tipos de segurança configurados.  Verifique a configuração e "
   "tente novamente."},
  {"rfb_sprotov4down_psk_peerversion",
   "Für diesen Verbindungstyp ist Protokollversion 5.0 oder höher erforderlich. Prüfen Sie die "
   "Konfiguration des verbindenden Geräts und versuchen Sie es erneut.",
   "Este tipo de conexión requiere la versión 5.0 del protocolo o superior. Compruebe la "
   "configuración del dispositivo que se conecta e inténtelo de nuevo.",
   "Ce type de connexion nécessite la version 5.0 du protocole ou une version ultérieure. "
   "Vérifiez la configuration de l'appareil qui se connecte et réessayez.",
   "Protocol version 5.0 or higher is required for this connection type. Please check the "
   "connecting device's configuration and try again.",
   "Este tipo de conexão requer a versão 5.0 do protocolo ou superior. Verifique a "
   "configuração do dispositivo que está se conectando e tente novamente."},
  {"rfb_sprotov5_nomatchingciphersuites",
   "Keine passenden Cipher-Suites",
   "No hay conjuntos de cifrado coincidentes",
   "Aucune suite de chiffrement correspondante",
   "No matching cipher suites",
   "Nenhum conjunto de cifras correspondente"},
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

}  // namespace rfb
