#pragma once
// The version-control status monitor: one row per file of a check-out, check-in or
// newer-versions run (file, result, time). Its close controls only hide it.
#include "foundation/Helper.h"

#include <QPoint>
#include <QWidget>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ov {

class THintFrmXe : public QWidget {
    Q_OBJECT
public:
    explicit THintFrmXe(THS_Language language, QWidget *parent = nullptr);

    // Appends a row with the current time and scrolls to it.
    void AddLog(const QString &FileName, const QString &HintInfo);
    // Shown, in front, at the end of its list.
    void ShowAtEnd();
    // As ShowAtEnd, and it stays above other windows (a failed transfer must be seen).
    void ShowOnTop();
    int RowCount() const;
    QString RowText(int row, int column) const;

    QTreeWidget *ListView1;
    QLabel *lbTitle;
    QLabel *Label1;
    QPushButton *lbClose;
    QPushButton *btMinimize;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QPoint FOld;
};

} // namespace ov
