/*
 * Builds the property window around a WebView it owns, stacking a hidden hint label, the view's
 * widget and a white button panel. Navigation to FUrl waits for the first show, so callers set
 * FUrl, LoadParam and PrtParams after construction and before showing. When the page loads it is
 * filled from PrtParams if LoadParam is set, and then pageReady is emitted. Confirm runs the
 * page's own confirm script and accepts only on a positive answer. Any failure replaces the page
 * with the hint text and disables Confirm.
 */
#include "files/SetFilePropertyFrm.h"

#include "files/FileProperty.h"
#include "foundation/Texts.h"
#include "platform/WebView.h"
#include "uikit/UiKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ov {

namespace {

constexpr BiText kCaption{"设置文件属性", "Set file attributes"};
constexpr BiText kConfirm{"确定", "Confirm"};
constexpr BiText kCancel{"取消", "Cancel"};
constexpr BiText kCannotStart{"内嵌浏览器无法启动（%1），无法在此设置文件属性。",
                              "The embedded browser cannot start (%1): the file attributes cannot be set here."};
constexpr BiText kNoBrowser{"本机没有内嵌浏览器，无法在此设置文件属性。",
                            "There is no embedded browser on this system: the file attributes cannot be set here."};
constexpr BiText kNotLoaded{"无法打开文件属性页面：%1", "The file attributes page could not be opened: %1"};

} // namespace

TTSetFilePropertyFrm::TTSetFilePropertyFrm(THS_Language language, std::unique_ptr<WebView> view, QWidget *parent)
    : QDialog(parent), FHS_Language(language), m_view(std::move(view))
{
    setObjectName(QStringLiteral("TTSetFilePropertyFrm"));
    setFont(WindowFont(language));
    setWindowTitle(Tr(kCaption, language));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    lbHint = new QLabel(this);
    lbHint->setObjectName(QStringLiteral("lbHint"));
    lbHint->setWordWrap(true);
    lbHint->setAlignment(Qt::AlignCenter);
    lbHint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbHint->hide();
    layout->addWidget(lbHint, 1);
    // A missing view, or one without a widget, leaves only the hint and the buttons in the layout;
    // the check below then explains why.
    if (QWidget *page = m_view ? m_view->widget() : nullptr) {
        page->setParent(this);
        layout->addWidget(page, 1);
    }
    auto *panel = new QWidget(this);
    panel->setAutoFillBackground(true);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, Qt::white);
    panel->setPalette(p);
    auto *buttons = new QHBoxLayout(panel);
    buttons->addStretch(1);
    btnOK = new QPushButton(Tr(kConfirm, language), panel);
    btnCancel = new QPushButton(Tr(kCancel, language), panel);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addWidget(panel);
    connect(btnOK, &QPushButton::clicked, this, &TTSetFilePropertyFrm::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(748, 522);

    // Without an embedded browser no callbacks are installed and showEvent never navigates. The
    // window stays a message with Confirm disabled, using the view's own failure text when it
    // gives one and the generic no-browser text otherwise.
    if (!m_view || !m_view->embedded()) {
        const QString why = m_view ? m_view->failure() : QString();
        ShowFailure(why.isEmpty() ? Tr(kNoBrowser, language) : Tr(kCannotStart, language).arg(why));
        return;
    }
    // Both callbacks capture this, which is why the destructor clears them before the view is
    // destroyed.
    m_view->setOnLoaded([this](bool ok) { PageLoaded(ok); });
    m_view->setOnFailure([this](const QString &why) { ShowFailure(Tr(kCannotStart, FHS_Language).arg(why)); });
}

TTSetFilePropertyFrm::~TTSetFilePropertyFrm()
{
    if (m_view) {
        m_view->setOnLoaded(nullptr);
        m_view->setOnFailure(nullptr);
    }
}

// The page is hidden rather than removed. Nothing in this class enables Confirm again, so the
// window stays in this state.
void TTSetFilePropertyFrm::ShowFailure(const QString &text)
{
    if (QWidget *page = m_view ? m_view->widget() : nullptr)
        page->hide();
    lbHint->setText(text);
    lbHint->show();
    btnOK->setEnabled(false);
}

void TTSetFilePropertyFrm::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // m_navigated limits navigation to the first show, so showing the window again after a hide
    // keeps the loaded page.
    if (m_navigated || !m_view || !m_view->embedded())
        return;
    m_navigated = true;
    m_view->navigate(FUrl);
}

void TTSetFilePropertyFrm::PageLoaded(bool ok)
{
    if (!ok) {
        ShowFailure(Tr(kNotLoaded, FHS_Language).arg(FUrl));
        Q_EMIT pageReady(false);
        return;
    }
    // With LoadParam set, pageReady(true) waits for the fill script's callback, so listeners
    // always see a page that has already been filled.
    if (!LoadParam) {
        Q_EMIT pageReady(true);
        return;
    }
    m_view->runScript(FillPropertyScript(PrtParams), [this](const QVariant &) { Q_EMIT pageReady(true); });
}

void TTSetFilePropertyFrm::btnOKClick()
{
    // Clicks that arrive while a confirm script is still running are dropped, so each confirm gets
    // exactly one answer; the flag is reset in the callback.
    if (!m_view || m_confirming)
        return;
    m_confirming = true;
    // The page shows its own messages when it refuses; the window then stays.
    m_view->runScript(ConfirmPropertyScript(), [this](const QVariant &answer) {
        m_confirming = false;
        const PropertyConfirm r = ReadPropertyConfirm(answer);
        // Only an accepted answer replaces PrtParams and closes the dialog. confirmAnswered is
        // emitted either way, after accept() when the answer is accepted.
        if (r.ok) {
            PrtParams = r.prtParams;
            accept();
        }
        Q_EMIT confirmAnswered(r.ok);
    });
}

} // namespace ov
