// Built-in texts of the X display's usage lines and parameter descriptions.

#include "xzel/xzelTexts.h"

#include <iterator>

#include "loc/BuiltInTable.h"

namespace xzel {
namespace {

// Keys in ascending order.
const loc::BuiltInText kTexts[] = {
    {"Xzel_param_dynamic_res_max_size",
     "Maximale Aufl\u00f6sung, auf die die Anzeige dynamisch gesetzt werden kann.",
     "Resoluci\u00f3n m\u00e1xima a la que se puede ajustar la pantalla de forma din\u00e1mica.",
     "R\u00e9solution maximale \u00e0 laquelle l'affichage peut \u00eatre r\u00e9gl\u00e9 "
     "dynamiquement.",
     "Maximum resolution that the display can be dynamically set to.",
     "Resolu\u00e7\u00e3o m\u00e1xima para a qual a tela pode ser definida dinamicamente."},
    {"Xzel_param_norenderext", "Die RENDER-Erweiterung deaktivieren.",
     "Desactivar la extensi\u00f3n RENDER.", "D\u00e9sactiver l'extension RENDER.",
     "Disable the RENDER extension.", "Desativar a extens\u00e3o RENDER."},
    {"Xzel_param_randr",
     "Kommagetrennte Liste von Geometrien, die die RANDR-Erweiterung anbietet, falls aktiviert.",
     "Lista separada por comas de geometr\u00edas que ofrece la extensi\u00f3n RANDR, si est\u00e1 "
     "activada.",
     "Liste de g\u00e9om\u00e9tries s\u00e9par\u00e9es par des virgules \u00e0 proposer par "
     "l'extension RANDR, si elle est activ\u00e9e.",
     "Comma-separated list of geometries to be offered by the RANDR extension, if enabled.",
     "Lista separada por v\u00edrgulas de geometrias a oferecer pela extens\u00e3o RANDR, se "
     "ativada."},
    {"Xzel_usage_commands_label",
     "Befehle f\u00fchren Hilfsvorg\u00e4nge aus. Die Umgebungsvariable DISPLAY bestimmt, welche "
     "Instanz Befehle steuern, die ein laufendes Xzel betreffen. Die verf\u00fcgbaren Befehle "
     "sind:",
     "Los comandos realizan operaciones auxiliares. La variable de entorno DISPLAY determina "
     "qu\u00e9 "
     "instancia controlan los comandos que afectan a un Xzel existente. Los comandos disponibles "
     "son:",
     "Les commandes effectuent des op\u00e9rations auxiliaires. La variable d'environnement "
     "DISPLAY d\u00e9termine l'instance que contr\u00f4lent les commandes concernant un Xzel "
     "existant. Les commandes disponibles sont :",
     "Commands are used to perform auxiliary operations. The DISPLAY environment variable is "
     "used to determine which instance to control for commands affecting an existing Xzel. The "
     "available commands are:",
     "Os comandos realizam opera\u00e7\u00f5es auxiliares. A vari\u00e1vel de ambiente DISPLAY "
     "determina qual inst\u00e2ncia os comandos que afetam um Xzel existente controlam. Os "
     "comandos dispon\u00edveis s\u00e3o:"},
    {"Xzel_usage_opt_blackpixel", "Pixelwert f\u00fcr Schwarz.",
     "Valor de p\u00edxel para el negro.", "Valeur de pixel du noir.", "Pixel value for black.",
     "Valor de pixel para o preto."},
    {"Xzel_usage_opt_depth", "Farbtiefe von Bildschirm 0 festlegen.",
     "Establecer la profundidad de la pantalla 0.", "D\u00e9finir la profondeur de l'\u00e9cran 0.",
     "Set screen 0's depth.", "Definir a profundidade da tela 0."},
    {"Xzel_usage_opt_geometry", "Breite und H\u00f6he von Bildschirm 0 festlegen.",
     "Establecer el ancho y el alto de la pantalla 0.",
     "D\u00e9finir la largeur et la hauteur de l'\u00e9cran 0.", "Set screen 0's width, height.",
     "Definir a largura e a altura da tela 0."},
    {"Xzel_usage_opt_linebias", "Pixelierung d\u00fcnner Linien anpassen.",
     "Ajustar la pixelaci\u00f3n de las l\u00edneas finas.",
     "Ajuster la pixelisation des lignes fines.", "Adjust thin line pixelization.",
     "Ajustar a pixeliza\u00e7\u00e3o de linhas finas."},
    {"Xzel_usage_opt_pixdepths", "Die angegebenen Pixmap-Farbtiefen unterst\u00fctzen.",
     "Admitir las profundidades de pixmap indicadas.",
     "Prendre en charge les profondeurs de pixmap indiqu\u00e9es.", "Support given pixmap depths.",
     "Suportar as profundidades de pixmap indicadas."},
    {"Xzel_usage_opt_pixelformat", "Pixelformat festlegen (rgbNNN oder bgrNNN).",
     "Establecer el formato de p\u00edxel (rgbNNN o bgrNNN).",
     "D\u00e9finir le format de pixel (rgbNNN ou bgrNNN).", "Set pixel format (rgbNNN or bgrNNN).",
     "Definir o formato de pixel (rgbNNN ou bgrNNN)."},
    {"Xzel_usage_opt_screen",
     "Breite, H\u00f6he, Farbtiefe und Ursprung von Bildschirm N festlegen.",
     "Establecer el ancho, el alto, la profundidad y el origen de la pantalla N.",
     "D\u00e9finir la largeur, la hauteur, la profondeur et l'origine de l'\u00e9cran N.",
     "Set screen N's width, height, depth and origin.",
     "Definir a largura, a altura, a profundidade e a origem da tela N."},
    {"Xzel_usage_opt_whitepixel", "Pixelwert f\u00fcr Wei\u00df.",
     "Valor de p\u00edxel para el blanco.", "Valeur de pixel du blanc.", "Pixel value for white.",
     "Valor de pixel para o branco."},
    {"Xzel_usage_options_label",
     "Optionen sind Parameter (unten aufgef\u00fchrt), Xzel-Optionen (oben aufgef\u00fchrt) und "
     "die folgenden:",
     "Las opciones son par\u00e1metros (al final de la lista), opciones de Xzel (al principio) y "
     "las siguientes:",
     "Les options sont des param\u00e8tres (list\u00e9s en bas), des options de Xzel (list\u00e9es "
     "en "
     "haut) et les suivantes :",
     "Options are parameters (listed at the bottom), Xzel options (listed at the top), and the "
     "following:",
     "As op\u00e7\u00f5es s\u00e3o par\u00e2metros (listados no final), op\u00e7\u00f5es do Xzel "
     "(listadas no "
     "in\u00edcio) e as seguintes:"},
    {"Xzel_usage_underlying_release", "Zugrunde liegender X-Server, Release %1$D, %2$S",
     "Servidor X subyacente, versi\u00f3n %1$D, %2$S", "Serveur X sous-jacent, version %1$D, %2$S",
     "Underlying X server release %1$D, %2$S", "Servidor X subjacente, vers\u00e3o %1$D, %2$S"},
};

}  // namespace

void loadTexts() {
  static const bool loaded =
      (loc::addBuiltInTable(std::span(std::begin(kTexts), std::end(kTexts))), true);
  (void)loaded;
}

}  // namespace xzel
