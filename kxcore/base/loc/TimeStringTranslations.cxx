#include "loc/TimeStringTranslations.h"

#include "loc/Localize.h"

namespace loc {

void loadTimeStringTranslations() {
  static int calls = 0;
  if (calls++) return;
  Localize::addBuiltIn(
      "de", "loc_param_locale",
      "Zu verwendendes Gebietsschema. Geben Sie en_US, de_DE, es_ES, fr_FR oder "
      "pt_BR an, oder lassen Sie das Feld leer, um je nach Bedarf das Gebietsschema "
      "des Benutzers oder des Systems zu verwenden.");
  Localize::addBuiltIn(
      "en", "loc_param_locale",
      "Locale to use. Specify one of en_US, de_DE, es_ES, fr_FR, or pt_BR, or leave "
      "empty to select the user or system locale as appropriate.");
  Localize::addBuiltIn(
      "es", "loc_param_locale",
      "Configuración regional que se va a usar. Indique en_US, de_DE, es_ES, fr_FR "
      "o pt_BR, o déjelo vacío para usar la del usuario o la del sistema, según "
      "corresponda.");
  Localize::addBuiltIn("fr", "loc_param_locale",
                       "Paramètres régionaux à utiliser. Indiquez en_US, de_DE, es_ES, fr_FR ou "
                       "pt_BR, ou laissez vide pour utiliser ceux de l'utilisateur ou du système "
                       "selon le cas.");
  Localize::addBuiltIn(
      "pt", "loc_param_locale",
      "Localidade a usar. Especifique en_US, de_DE, es_ES, fr_FR ou pt_BR, ou deixe "
      "em branco para usar a localidade do usuário ou do sistema, conforme o caso.");
}

}  // namespace loc
