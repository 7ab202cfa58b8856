#include "shell/PreViewHint.h"

#include "shell/ORVAClientFrm.h"
#include "uikit/UiKit.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace ov {

namespace {

struct Texts {
    const char *caption;
    const char *close;
};

constexpr Texts kTexts[2] = {
    {"提示", "关闭"},
    {"Hint", "Close"},
};

} // namespace

TPreViewHint::TPreViewHint(THS_Language language, QWidget *parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    const Texts &t = kTexts[TextColumn(language)];
    setWindowTitle(QString::fromUtf8(t.caption));
    // A larger face than the other windows': the hint is read from across the desk.
    QFont font = WindowFont(language);
    font.setPointSize(IsChinese(language) ? 12 : 10);
    setFont(font);
    setMinimumSize(420, 160);
    resize(506, 200);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    imgIcon = new QLabel(this);
    imgIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    imgIcon->setAlignment(Qt::AlignTop);
    lbText = new QLabel(this);
    lbText->setWordWrap(true);
    lbText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Beside the image, as a message box reads.
    lbText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btClose = new QPushButton(QString::fromUtf8(t.close), this);
    connect(btClose, &QPushButton::clicked, this, &QWidget::hide);
    btAction = new QPushButton(this);
    btAction->setObjectName(QStringLiteral("btAction"));
    btAction->hide();
    connect(btAction, &QPushButton::clicked, this, [this] {
        const std::function<void()> action = FAction;
        hide();
        if (action)
            action();
    });

    auto *row = new QHBoxLayout;
    row->addWidget(imgIcon);
    row->addWidget(lbText, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btAction);
    buttons->addWidget(btClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addLayout(buttons);
}

void TPreViewHint::showCommandMessage(const QString &text)
{
    if (text.isEmpty())
        return;
    ShowHint(text, 0);
}

void TPreViewHint::ShowHint(const QString &text, int pictureNum)
{
    FPictureNum = pictureNum;
    FAction = nullptr;
    btAction->hide();
    imgIcon->setPixmap(
        style()
            ->standardIcon(pictureNum == 1 ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxInformation)
            .pixmap(32, 32));
    lbText->setText(text);
    // Each time it comes up it comes up over the main window; while it stays open the user's
    // place for it holds.
    if (!isVisible())
        CentreOnOwner(this);
    show();
    // Above everything once, so that it is seen over the browser that sent the command.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    show();
    setWindowFlag(Qt::WindowStaysOnTopHint, false);
    show();
    raise();
    activateWindow();
}

void TPreViewHint::OfferAction(const QString &caption, std::function<void()> action)
{
    FAction = std::move(action);
    btAction->setText(caption);
    // Room around the caption, as the style gives other buttons.
    btAction->setMinimumWidth(btAction->fontMetrics().horizontalAdvance(caption) + 24);
    btAction->setVisible(bool(FAction));
}

QString TPreViewHint::Text() const
{
    return lbText->text();
}

} // namespace ov
