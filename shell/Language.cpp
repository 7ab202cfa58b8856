#include "shell/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace ov {

const BiText &ProductName()
{
    static const BiText name{OV_PRODUCT_NAME_ZH, OV_PRODUCT_NAME};
    return name;
}

QString ProductVersion()
{
    return QStringLiteral(OV_VERSION);
}

bool UseQtTranslation(THS_Language language, QString *why)
{
    // The translator lives as long as the application; a language change replaces it.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    if (!IsChinese(language))
        return true;
    if (!QCoreApplication::instance()) {
        if (why)
            *why = QStringLiteral("no application object");
        return false;
    }
    auto *translator = new QTranslator(QCoreApplication::instance());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // "qt" pulls in the catalogues of the modules (qtbase and the others installed).
    if (!translator->load(QStringLiteral("qt_zh_CN"), folder)) {
        delete translator;
        if (why)
            *why = QStringLiteral("qt_zh_CN.qm is missing in %1 (install qt6-translations-l10n)").arg(folder);
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace ov
