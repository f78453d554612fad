// The translation catalogs of one interface language, installed for as long as
// the object lives: the program's own catalog and, for Chinese, the toolkit's.
#pragma once

#include <QTranslator>

enum class InterfaceLanguage { English, Chinese };

class InterfaceCatalogs
{
public:
    // Load results are not checked: a missing catalog leaves the English source texts.
    explicit InterfaceCatalogs(InterfaceLanguage language);
    InterfaceCatalogs(const InterfaceCatalogs &) = delete;
    InterfaceCatalogs &operator=(const InterfaceCatalogs &) = delete;

    // The language the system asks for at start.
    static InterfaceLanguage systemLanguage();

private:
    // Destroyed in reverse order, each uninstalling itself.
    QTranslator toolkitTranslator;
    QTranslator programTranslator;
};
