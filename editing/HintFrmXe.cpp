/*
 * The status monitor: a frameless top-level window with a title band, minimise and close buttons,
 * and a three-column list (file, hint, time) to which AddLog appends rows. A custom delegate makes
 * each row as tall as its wrapped text, and header resizes relay out the rows so heights follow
 * column widths. Closing only hides the window, so its rows remain for the next ShowAtEnd, and
 * mouse drags on the window move it.
 */
#include "editing/HintFrmXe.h"

#include "editing/EditUiTexts.h"
#include "foundation/DateTime.h"
#include "uikit/UiKit.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ov {

namespace {

// Rows as high as their wrapped texts in the columns' widths (the view alone measures a row as one
// line).
class WrappedRows : public QStyledItemDelegate {
public:
    explicit WrappedRows(QTreeView *view) : QStyledItemDelegate(view), m_view(view) {}
    // Wraps the cell text to its column width less 8 pixels (at least 16) in a box of
    // near-unbounded height (1 << 20), and returns the larger of the default height and that
    // text's height plus 4. Example: a 254-pixel column wraps at 246. TextWrapAnywhere lets long
    // paths without spaces break mid-word.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const int width = std::max(m_view->header()->sectionSize(index.column()) - 8, 16);
        const QRect text = opt.fontMetrics.boundingRect(QRect(0, 0, width, 1 << 20),
                                                        Qt::TextWordWrap | Qt::TextWrapAnywhere, opt.text);
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), text.height() + 4));
        return size;
    }

private:
    // The view whose header supplies column widths; it also owns the delegate.
    QTreeView *m_view;
};

} // namespace

// Qt::Window keeps it a top-level window even when given a parent.
THintFrmXe::THintFrmXe(THS_Language language, QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("HintFrmXe"));
    setFont(QFont(IsChinese(language) ? QStringLiteral("宋体") : QStringLiteral("Arial"), 9));
    setWindowTitle(Tr(edituitext::MonitorTitle, language));
    resize(651, 505);

    lbTitle = new QLabel(Tr(edituitext::MonitorHeading, language), this);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    btMinimize = new QPushButton(Tr(edituitext::Minimize, language), this);
    lbClose = new QPushButton(Tr(edituitext::Close, language), this);
    lbClose->setObjectName(QStringLiteral("lbClose"));
    btMinimize->setFlat(true);
    lbClose->setFlat(true);
    Label1 = new QLabel(Tr(edituitext::MonitorHeading, language) + Tr(edituitext::MonitorColon, language), this);
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setHeaderLabels(
        {Tr(edituitext::ColFile, language), Tr(edituitext::ColHint, language), Tr(edituitext::ColTime, language)});
    ListView1->setColumnWidth(0, 254);
    ListView1->setColumnWidth(1, 210);
    ListView1->setColumnWidth(2, 150);
    // Paths and server messages are longer than their columns: the rows grow to show them whole.
    ListView1->setWordWrap(true);
    ListView1->setTextElideMode(Qt::ElideNone);
    ListView1->setUniformRowHeights(false);
    ListView1->setItemDelegate(new WrappedRows(ListView1));
    // Without relaying out after a resize, rows would keep heights measured at the old width.
    connect(ListView1->header(), &QHeaderView::sectionResized, ListView1, [this] { ListView1->doItemsLayout(); });

    auto *band = new QHBoxLayout;
    band->addWidget(lbTitle, 1);
    band->addWidget(btMinimize);
    band->addWidget(lbClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(band);
    layout->addWidget(Label1);
    layout->addWidget(ListView1, 1);

    // Close only hides, so the logged rows survive.
    connect(lbClose, &QPushButton::clicked, this, &QWidget::hide);
    connect(btMinimize, &QPushButton::clicked, this, &QWidget::showMinimized);
}

void THintFrmXe::AddLog(const QString &FileName, const QString &HintInfo)
{
    // Each row is stamped with the time it was added, and the list scrolls to it.
    auto *item = new QTreeWidgetItem(ListView1, {FileName, HintInfo, DateTimeToText(DateTime::now())});
    ListView1->scrollToItem(item);
}

void THintFrmXe::ShowAtEnd()
{
    // Centred on the main window (or the screen while that is hidden) when it comes up.
    if (!isVisible())
        CentreOnOwner(this);
    show();
    raise();
    activateWindow();
    ListView1->scrollToBottom();
}

void THintFrmXe::ShowOnTop()
{
    // The flag is set only when missing: changing window flags hides a visible window, after which
    // ShowAtEnd shows it again and, since it is then hidden, centres it anew.
    if (!(windowFlags() & Qt::WindowStaysOnTopHint))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ShowAtEnd();
}

int THintFrmXe::RowCount() const
{
    return ListView1->topLevelItemCount();
}

QString THintFrmXe::RowText(int row, int column) const
{
    // An out-of-range row gives no item, hence empty text.
    const QTreeWidgetItem *item = ListView1->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void THintFrmXe::mousePressEvent(QMouseEvent *event)
{
    // The press position in screen coordinates anchors the drag.
    FOld = event->globalPosition().toPoint();
    QWidget::mousePressEvent(event);
}

void THintFrmXe::mouseMoveEvent(QMouseEvent *event)
{
    // The window has no frame: dragging its band moves it.
    if (event->buttons() & Qt::LeftButton) {
        const QPoint now = event->globalPosition().toPoint();
        // Moves by the delta since the last event and resets the anchor, so each move is
        // incremental.
        move(pos() + now - FOld);
        FOld = now;
    }
    QWidget::mouseMoveEvent(event);
}

} // namespace ov
