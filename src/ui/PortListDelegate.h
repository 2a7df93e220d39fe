#pragma once

// Draws an entry of the port list's drop-down as its text ("COM5") and, beside it in a column of
// its own, the adapter that port reaches (the entry's tool tip: USB product and serial number, or
// the device path). The entry's text stays "COMn", so the closed list, the saved settings and
// every lookup by text see what they always saw.

#include <QStyledItemDelegate>

class PortListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Where the adapter's column begins, from the entry's left edge: past the widest port name.
    static int adapterColumn(const QStyleOptionViewItem &option);
};
