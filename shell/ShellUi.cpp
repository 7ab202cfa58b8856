#include "shell/ShellUi.h"

#include <QMessageBox>

namespace ov {

namespace {

class MessageBoxPrompts : public ShellPrompts {
public:
    void show(QWidget *parent, Icon icon, const QString &caption, const QString &text) override
    {
        QMessageBox box(icon == Error         ? QMessageBox::Critical
                        : icon == Information ? QMessageBox::Information
                                              : QMessageBox::NoIcon,
                        caption, text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool ask(QWidget *parent, const QString &caption, const QString &text) override
    {
        return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            == QMessageBox::Yes;
    }
};

} // namespace

ShellPrompts &StandardPrompts()
{
    static MessageBoxPrompts prompts;
    return prompts;
}

QFont WindowFont(THS_Language language)
{
    QFont f(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Tahoma"));
    f.setPointSize(9);
    return f;
}

} // namespace ov
