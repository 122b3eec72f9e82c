#include "plat/BuiltInTranslations.h"

#include <string.h>

#include "plat/TextHooks.h"

namespace plat {

namespace {

struct Text {
  const char* key;
  const char* text;
};

// Each table is sorted by key, so registration appends at the end.
const Text kDe[] = {
    {"plat_bad_argument", "Falsches Argument '%S'."},
    {"plat_configuration_global_params", "Globale Parameter"},
    {"plat_configuration_help_default", "Standard"},
    {"plat_configuration_log_dests_title", "Protokollziele:"},
    {"plat_configuration_log_names_title", "Protokollnamen:"},
    {"plat_configuration_option_usage_only", "Optionen sind Parameter."},
    {"plat_configuration_option_usage_with_extra",
     "Optionen sind Parameter und außerdem die folgenden:"},
    {"plat_configuration_param_usage",
     "Parameter werden mit -<param> eingeschaltet und mit -<param>=0 ausgeschaltet.\n"
     "Werte können als -<param> <Wert> angegeben werden.\n"
     "Andere gültige Formen sind <param>=<Wert> -<param>=<Wert> --<param>=<Wert>\n"
     "Groß- und Kleinschreibung der Namen wird nicht beachtet.  Die gültigen Parameter sind "
     "unten aufgeführt."},
    {"plat_missing_argument", "Fehlendes Argument für '%S'."},
    {"plat_param_log", "Ereignisse im Format <log>:<ziel>:<stufe>[,...] protokollieren."},
    {"plat_param_log_keep_days", "Protokolldateien X Tage lang aufbewahren."},
    {"plat_param_logdir", "Verzeichnis für Protokollausgaben, die in eine Datei gehen."},
    {"plat_param_logfile", "Datei für Protokollausgaben, die in eine Datei gehen."},
    {"plat_press_return_to_continue", "Zum Fortfahren die Eingabetaste drücken"},
    {"plat_run_with_help", "Mit -help aufrufen, um die Verwendung anzuzeigen."},
    {"plat_string_too_long", "Zeichenkette zu lang"},
    {"plat_this_program_not_directly",
     "Dieses Programm ist nicht für den direkten Aufruf gedacht."},
    {"plat_usage_help", "[Erweiterte] Informationen zur Verwendung anzeigen."},
    {"plat_usage_label", "Verwendung:"},
};

const Text kEn[] = {
    {"plat_bad_argument", "Bad argument '%S'."},
    {"plat_configuration_global_params", "Global parameters"},
    {"plat_configuration_help_default", "default"},
    {"plat_configuration_log_dests_title", "Log destinations:"},
    {"plat_configuration_log_names_title", "Log names:"},
    {"plat_configuration_option_usage_only", "Options are parameters."},
    {"plat_configuration_option_usage_with_extra",
     "Options are parameters, and also the following:"},
    {"plat_configuration_param_usage",
     "Parameters can be turned on with -<param> or off with -<param>=0\n"
     "Values can be specified as -<param> <value>\n"
     "Other valid forms are <param>=<value> -<param>=<value> --<param>=<value>\n"
     "Names are case-insensitive.  Valid parameters are listed below."},
    {"plat_missing_argument", "Missing argument to '%S'."},
    {"plat_param_log", "Record events in the format <log>:<target>:<level>[,...]."},
    {"plat_param_log_keep_days", "Keep log files for X days."},
    {"plat_param_logdir", "Directory in which to store log output directed to file."},
    {"plat_param_logfile", "File in which to store log output directed to file."},
    {"plat_press_return_to_continue", "Press Enter/Return key to continue"},
    {"plat_run_with_help", "Run with -help for usage."},
    {"plat_string_too_long", "String too long"},
    {"plat_this_program_not_directly", "This program is not intended to be run directly."},
    {"plat_usage_help", "Provide [advanced] usage information."},
    {"plat_usage_label", "Usage:"},
};

const Text kEs[] = {
    {"plat_bad_argument", "El argumento '%S' no es correcto."},
    {"plat_configuration_global_params", "Parámetros globales"},
    {"plat_configuration_help_default", "predeterminado"},
    {"plat_configuration_log_dests_title", "Destinos del registro:"},
    {"plat_configuration_log_names_title", "Nombres del registro:"},
    {"plat_configuration_option_usage_only", "Las opciones son parámetros."},
    {"plat_configuration_option_usage_with_extra",
     "Las opciones son parámetros y, además, las siguientes:"},
    {"plat_configuration_param_usage",
     "Los parámetros se activan con -<param> y se desactivan con -<param>=0\n"
     "Los valores se pueden indicar como -<param> <valor>\n"
     "Otras formas válidas son <param>=<valor> -<param>=<valor> --<param>=<valor>\n"
     "Los nombres no distinguen mayúsculas de minúsculas.  Los parámetros válidos se "
     "enumeran a continuación."},
    {"plat_missing_argument", "Falta el argumento de '%S'."},
    {"plat_param_log", "Registrar eventos con el formato <registro>:<destino>:<nivel>[,...]."},
    {"plat_param_log_keep_days", "Conservar los archivos de registro durante X días."},
    {"plat_param_logdir", "Directorio donde guardar el registro dirigido a un archivo."},
    {"plat_param_logfile", "Archivo donde guardar el registro dirigido a un archivo."},
    {"plat_press_return_to_continue", "Pulse la tecla Intro para continuar"},
    {"plat_run_with_help", "Ejecute con -help para ver el uso."},
    {"plat_string_too_long", "Cadena demasiado larga"},
    {"plat_this_program_not_directly",
     "Este programa no está pensado para ejecutarse directamente."},
    {"plat_usage_help", "Mostrar información de uso [avanzada]."},
    {"plat_usage_label", "Uso:"},
};

const Text kFr[] = {
    {"plat_bad_argument", "Argument incorrect : '%S'."},
    {"plat_configuration_global_params", "Paramètres globaux"},
    {"plat_configuration_help_default", "par défaut"},
    {"plat_configuration_log_dests_title", "Destinations du journal :"},
    {"plat_configuration_log_names_title", "Noms du journal :"},
    {"plat_configuration_option_usage_only", "Les options sont des paramètres."},
    {"plat_configuration_option_usage_with_extra",
     "Les options sont des paramètres, ainsi que les suivantes :"},
    {"plat_configuration_param_usage",
     "Les paramètres s'activent avec -<param> et se désactivent avec -<param>=0\n"
     "Les valeurs peuvent être indiquées sous la forme -<param> <valeur>\n"
     "Autres formes valides : <param>=<valeur> -<param>=<valeur> --<param>=<valeur>\n"
     "Les noms ne tiennent pas compte de la casse.  Les paramètres valides sont indiqués "
     "ci-dessous."},
    {"plat_missing_argument", "Argument manquant pour '%S'."},
    {"plat_param_log", "Journaliser les événements au format <journal>:<cible>:<niveau>[,...]."},
    {"plat_param_log_keep_days", "Conserver les fichiers journaux pendant X jours."},
    {"plat_param_logdir", "Répertoire où enregistrer le journal dirigé vers un fichier."},
    {"plat_param_logfile", "Fichier où enregistrer le journal dirigé vers un fichier."},
    {"plat_press_return_to_continue", "Appuyez sur la touche Entrée pour continuer"},
    {"plat_run_with_help", "Exécutez avec -help pour afficher l'utilisation."},
    {"plat_string_too_long", "Chaîne trop longue"},
    {"plat_this_program_not_directly",
     "Ce programme n'est pas destiné à être exécuté directement."},
    {"plat_usage_help", "Afficher les informations d'utilisation [avancées]."},
    {"plat_usage_label", "Utilisation :"},
};

const Text kPt[] = {
    {"plat_bad_argument", "Argumento incorreto '%S'."},
    {"plat_configuration_global_params", "Parâmetros globais"},
    {"plat_configuration_help_default", "padrão"},
    {"plat_configuration_log_dests_title", "Destinos de log:"},
    {"plat_configuration_log_names_title", "Nomes de log:"},
    {"plat_configuration_option_usage_only", "As opções são parâmetros."},
    {"plat_configuration_option_usage_with_extra",
     "As opções são parâmetros e também as seguintes:"},
    {"plat_configuration_param_usage",
     "Os parâmetros são ativados com -<param> e desativados com -<param>=0\n"
     "Os valores podem ser indicados como -<param> <valor>\n"
     "Outras formas válidas são <param>=<valor> -<param>=<valor> --<param>=<valor>\n"
     "Os nomes não diferenciam maiúsculas de minúsculas.  Os parâmetros válidos estão "
     "listados abaixo."},
    {"plat_missing_argument", "Argumento ausente para '%S'."},
    {"plat_param_log", "Registrar eventos no formato <log>:<destino>:<nível>[,...]."},
    {"plat_param_log_keep_days", "Manter os arquivos de log por X dias."},
    {"plat_param_logdir", "Diretório onde armazenar a saída de log direcionada a arquivo."},
    {"plat_param_logfile", "Arquivo onde armazenar a saída de log direcionada a arquivo."},
    {"plat_press_return_to_continue", "Pressione a tecla Enter para continuar"},
    {"plat_run_with_help", "Execute com -help para ver o uso."},
    {"plat_string_too_long", "Cadeia longa demais"},
    {"plat_this_program_not_directly", "Este programa não deve ser executado diretamente."},
    {"plat_usage_help", "Mostrar informações de uso [avançadas]."},
    {"plat_usage_label", "Uso:"},
};

template <size_t N>
void add(const char* language, const Text (&table)[N]) {
  for (const Text& t : table)
    textHooks().addBuiltIn(language, t.key, t.text);
}

}  // namespace

void loadBuiltInTranslations() {
  // Loaded once, when the localisation library has installed its hooks.
  static bool loaded = false;
  if (loaded || !textHooks().addBuiltIn) return;
  loaded = true;
  add("de", kDe);
  add("en", kEn);
  add("es", kEs);
  add("fr", kFr);
  add("pt", kPt);
}

const char* builtInEnglish(const char* key) {
  for (const Text& t : kEn)
    if (strcmp(t.key, key) == 0) return t.text;
  return nullptr;
}

}  // namespace plat
