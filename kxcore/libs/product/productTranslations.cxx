// The product's built-in texts: the about and notice texts of every program.

#include "loc/BuiltInTable.h"
#include "product/init.h"

namespace product {

namespace {

// Sorted by key. Columns: key, de, es, fr, en, pt.
const loc::BuiltInText kTexts[] = {
    {"product_about_fmt", "Über %S", "Acerca de %S", "À propos de %S", "About %S", "Sobre %S"},
    {"product_ack_intro", "Danksagungen an Dritte finden Sie unter:",
     "Para ver los agradecimientos a terceros, consulte:",
     "Pour les remerciements aux tiers, voir :", "For third party acknowledgements see:",
     "Para os agradecimentos a terceiros, consulte:"},
    {"product_copyright", "Copyright © 2026 Kovalt. Alle Rechte vorbehalten.",
     "Copyright © 2026 Kovalt. Todos los derechos reservados.",
     "Copyright © 2026 Kovalt. Tous droits réservés.",
     "Copyright © 2026 Kovalt. All rights reserved.",
     "Copyright © 2026 Kovalt. Todos os direitos reservados."},
    {"product_further_info", "Weitere Informationen finden Sie unter www.kovalt.com.",
     "Para más información, visite www.kovalt.com.",
     "Pour plus d'informations, consultez www.kovalt.com.",
     "For further information visit www.kovalt.com.",
     "Para mais informações, visite www.kovalt.com."},
    {"product_info_marked_up_fmt",
     "<div>Weitere Informationen finden Sie unter "
     "<a href=\"https://www.kovalt.com/\">www.kovalt.com</a>.</div>"
     "<div>Klicken Sie <a href=\"%S\">hier</a> für Danksagungen an Dritte.</div>",
     "<div>Para más información, visite "
     "<a href=\"https://www.kovalt.com/\">www.kovalt.com</a>.</div>"
     "<div>Haga clic <a href=\"%S\">aquí</a> para ver los agradecimientos a terceros.</div>",
     "<div>Pour plus d'informations, consultez "
     "<a href=\"https://www.kovalt.com/\">www.kovalt.com</a>.</div>"
     "<div>Cliquez <a href=\"%S\">ici</a> pour les remerciements aux tiers.</div>",
     "<div>For further information visit "
     "<a href=\"https://www.kovalt.com/\">www.kovalt.com</a>.</div>"
     "<div>Click <a href=\"%S\">here</a> for third party acknowledgements.</div>",
     "<div>Para mais informações, visite "
     "<a href=\"https://www.kovalt.com/\">www.kovalt.com</a>.</div>"
     "<div>Clique <a href=\"%S\">aqui</a> para os agradecimentos a terceiros.</div>"},
    {"product_patents",
     "Geschützt durch angemeldete Patente im Vereinigten Königreich und in den USA.",
     "Protegido por patentes en trámite en el Reino Unido y en los Estados Unidos.",
     "Protégé par des brevets en instance au Royaume-Uni et aux États-Unis.",
     "Protected by patents pending in the United Kingdom and the United States.",
     "Protegido por patentes pendentes no Reino Unido e nos Estados Unidos."},
    {"product_trademarks", "Kovalt® und zel® sind eingetragene Marken von Kovalt.",
     "Kovalt® y zel® son marcas registradas de Kovalt.",
     "Kovalt® et zel® sont des marques déposées de Kovalt.",
     "Kovalt® and zel® are registered trademarks of Kovalt.",
     "Kovalt® e zel® são marcas registadas da Kovalt."},
};

}  // namespace

void loadBuiltInTranslations() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  loc::addBuiltInTable(kTexts);
}

}  // namespace product
