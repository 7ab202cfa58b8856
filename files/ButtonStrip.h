#pragma once
// A tool strip of buttons: they run left to right and wrap to further rows (up to a bound) as
// the width runs out, a group that does not fit the rest of a row starting the next one; the
// buttons that fit in no row wait in the menu of a "››" button at the end, whose entries click
// the same buttons.
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

class QAbstractButton;
class QMenu;
class QToolButton;

namespace ov {

class ButtonStrip : public QWidget {
public:
    explicit ButtonStrip(QWidget *parent = nullptr, int maxRows = 2);

    // The strip takes the button (as its child); a check box becomes a checkable menu entry.
    // newGroup: the button begins a group of those that follow.
    void addButton(QAbstractButton *button, bool newGroup = false);

    QToolButton *overflowButton() const { return m_more; }
    QMenu *overflowMenu() const { return m_menu; }
    // The buttons at the current width that only the menu reaches.
    QList<QAbstractButton *> overflowed() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    struct Placement {
        QList<QRect> rects; // per button; hidden ones have an empty rectangle
        int shown = 0;      // the first `shown` buttons have a place
        QRect more;         // the "››" button, empty when everything fits
        int height = 0;
    };
    Placement place(int width) const;
    void arrange();
    void fillMenu();

    int m_maxRows;
    QList<QPointer<QAbstractButton>> m_buttons;
    QList<bool> m_groupStarts;
    QToolButton *m_more = nullptr;
    QMenu *m_menu = nullptr;
    int m_shown = 0;
};

} // namespace ov
