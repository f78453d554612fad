#include "catalogs.h"

#include <QCoreApplication>

#include "platform/gui/systemlanguage.h"

InterfaceCatalogs::InterfaceCatalogs(InterfaceLanguage language)
{
    if (language == InterfaceLanguage::Chinese) {
        programTranslator.load(QStringLiteral(":/ima/cn.qm"));
        toolkitTranslator.load(QStringLiteral(":/ima/qt_zh_CN.qm"));
        // Installed last, searched first: the program's own texts win over the toolkit's.
        QCoreApplication::installTranslator(&toolkitTranslator);
        QCoreApplication::installTranslator(&programTranslator);
    } else {
        // Installed above a Chinese catalog, the English one turns every text
        // back into its source form.
        programTranslator.load(QStringLiteral(":/ima/en.qm"));
        QCoreApplication::installTranslator(&programTranslator);
    }
}

InterfaceLanguage InterfaceCatalogs::systemLanguage()
{
    return platform::systemDefaultLangId() == platform::kLangChinesePRC ? InterfaceLanguage::Chinese
                                                                        : InterfaceLanguage::English;
}
