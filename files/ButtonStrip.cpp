#include "files/ButtonStrip.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMenu>
#include <QToolButton>

namespace ov {

namespace {

constexpr int kMargin = 2;
constexpr int kGap = 4;
constexpr int kGroupGap = 10;

} // namespace

ButtonStrip::ButtonStrip(QWidget *parent, int maxRows) : QWidget(parent), m_maxRows(qMax(1, maxRows))
{
    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("moreButtons"));
    m_more->setText(QStringLiteral("››"));
    m_more->hide();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("moreMenu"));
    // The menu pops up and the click returns: the tool button's own menu would run a loop of its
    // own until the menu closes.
    connect(m_more, &QToolButton::clicked, this, [this] {
        fillMenu();
        m_menu->popup(m_more->mapToGlobal(QPoint(0, m_more->height())));
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ButtonStrip::addButton(QAbstractButton *button, bool newGroup)
{
    button->setParent(this);
    m_buttons.append(button);
    m_groupStarts.append(newGroup && m_buttons.size() > 1);
    m_more->raise();
    updateGeometry();
    arrange();
}

QList<QAbstractButton *> ButtonStrip::overflowed() const
{
    QList<QAbstractButton *> out;
    for (int i = m_shown; i < m_buttons.size(); ++i) {
        if (m_buttons[i])
            out.append(m_buttons[i]);
    }
    return out;
}

ButtonStrip::Placement ButtonStrip::place(int width) const
{
    Placement p;
    const int n = int(m_buttons.size());
    QList<int> widths(n, 0);
    int rowHeight = m_more->sizeHint().height();
    for (int i = 0; i < n; ++i) {
        if (!m_buttons[i])
            continue;
        const QSize hint = m_buttons[i]->sizeHint();
        widths[i] = hint.width();
        rowHeight = qMax(rowHeight, hint.height());
    }
    // The space before button i when it follows another in its row.
    auto gap = [&](int i) { return m_groupStarts.value(i) ? kGroupGap : kGap; };
    // What the buttons from i on take in one row, and what the rest of i's group takes.
    QList<int> rest(n + 1, 0), group(n + 1, 0);
    for (int i = n - 1; i >= 0; --i) {
        rest[i] = widths[i] + (i < n - 1 ? gap(i + 1) + rest[i + 1] : 0);
        group[i] = widths[i] + (i < n - 1 && !m_groupStarts.value(i + 1) ? kGap + group[i + 1] : 0);
    }
    const int moreWidth = m_more->sizeHint().width();
    const int right = width - kMargin;

    p.rects = QList<QRect>(n);
    int i = 0, rows = 0;
    for (int row = 0; row < m_maxRows && i < n; ++row) {
        const bool last = row == m_maxRows - 1;
        const int y = kMargin + row * (rowHeight + kGap);
        int x = kMargin;
        const int start = i;
        ++rows;
        while (i < n) {
            if (i > start)
                x += gap(i);
            int limit = right;
            // On the last row the "››" button needs its place unless all the rest fits.
            if (last && x + rest[i] > right)
                limit -= moreWidth + kGap;
            // A group that does not fit the rest of the row begins the next one, where it fits.
            if (!last && i > start && m_groupStarts.value(i) && x + group[i] > limit && kMargin + group[i] <= right)
                break;
            // A button wider than a whole row still gets a row of its own, except on the last.
            if (x + widths[i] > limit && (i > start || last))
                break;
            p.rects[i] = QRect(x, y, widths[i], rowHeight);
            x += widths[i];
            ++i;
        }
        if (i < n && last)
            p.more = QRect(qMax(kMargin, right - moreWidth), y, moreWidth, rowHeight);
    }
    p.shown = i;
    rows = qMax(rows, 1);
    p.height = 2 * kMargin + rows * rowHeight + (rows - 1) * kGap;
    return p;
}

QSize ButtonStrip::sizeHint() const
{
    int width = 2 * kMargin, height = m_more->sizeHint().height();
    for (int i = 0; i < m_buttons.size(); ++i) {
        if (!m_buttons[i])
            continue;
        width += m_buttons[i]->sizeHint().width() + (m_groupStarts[i] ? kGroupGap : kGap);
        height = qMax(height, m_buttons[i]->sizeHint().height());
    }
    return {width, height + 2 * kMargin};
}

QSize ButtonStrip::minimumSizeHint() const
{
    return {m_more->sizeHint().width() + 2 * kMargin, place(0).height};
}

int ButtonStrip::heightForWidth(int width) const
{
    return place(width).height;
}

bool ButtonStrip::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::LayoutRequest: // a button's text or size changed
    case QEvent::FontChange:
    case QEvent::StyleChange:
        updateGeometry();
        arrange();
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

void ButtonStrip::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    arrange();
}

void ButtonStrip::arrange()
{
    const Placement p = place(width());
    for (int i = 0; i < m_buttons.size(); ++i) {
        QAbstractButton *b = m_buttons[i];
        if (!b)
            continue;
        if (i < p.shown) {
            b->setGeometry(p.rects[i]);
            b->show();
        } else {
            b->hide();
        }
    }
    m_more->setGeometry(p.more);
    m_more->setVisible(!p.more.isEmpty());
    m_shown = p.shown;
    if (p.height != height())
        updateGeometry();
}

void ButtonStrip::fillMenu()
{
    m_menu->clear();
    for (QAbstractButton *b : overflowed()) {
        QAction *a = m_menu->addAction(b->text());
        a->setEnabled(b->isEnabled());
        if (b->isCheckable()) {
            a->setCheckable(true);
            a->setChecked(b->isChecked());
        }
        QPointer<QAbstractButton> button(b);
        connect(a, &QAction::triggered, this, [button] {
            if (button)
                button->click();
        });
    }
}

} // namespace ov
