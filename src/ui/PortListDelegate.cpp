/*
 * Each drop-down entry is painted in two parts: the base delegate draws the port's text as usual,
 * then, when the entry has a tool tip, that text is drawn again in a dimmer colour from a fixed
 * column. The size hint widens the entry so the column fits.
 */
#include "ui/PortListDelegate.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kGap = 12; // pixels between the port's name and its adapter

} // namespace

int PortListDelegate::adapterColumn(const QStyleOptionViewItem &option)
{
    // The column begins after the width "COM100" takes in the entry's font, plus one gap on each
    // side.
    return option.fontMetrics.horizontalAdvance(QStringLiteral("COM100")) + 2 * kGap;
}

void PortListDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QString adapter = index.data(Qt::ToolTipRole).toString();
    if (adapter.isEmpty())
        return;
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QRect text = opt.rect.adjusted(adapterColumn(opt), 0, -kGap / 2, 0);
    // Selected entries take the highlighted-text colour so the adapter stays readable on the
    // selection; the others take the placeholder colour.
    const bool selected = opt.state & QStyle::State_Selected;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      opt.fontMetrics.elidedText(adapter, Qt::ElideMiddle, text.width()));
    painter->restore();
}

QSize PortListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString adapter = index.data(Qt::ToolTipRole).toString();
    if (!adapter.isEmpty()) {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // For example, with the column at 80 and an adapter 150 wide, the width becomes 242,
        // unless the base hint is already wider.
        size.setWidth(std::max(
            size.width(), adapterColumn(opt) + opt.fontMetrics.horizontalAdvance(adapter) + kGap));
    }
    return size;
}
