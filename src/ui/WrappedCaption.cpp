/*
 * Repaints a push-button caption that is too wide as word-wrapped text. applyIfNeeded measures the
 * caption against the style's contents rectangle. Only when it overflows does it install a single
 * filter parented to the button. eventFilter then handles every paint event itself, drawing bevel,
 * wrapped text and focus frame. optionOf builds the style option that both rely on.
 */
#include "ui/WrappedCaption.h"

#include <QEvent>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {

// Rebuilds the button's style option so the bevel and the contents rectangle follow its state:
// sunken when down or checked, raised when neither and not flat.
QStyleOptionButton optionOf(const QPushButton *b)
{
    QStyleOptionButton option;
    option.initFrom(b);
    option.features = QStyleOptionButton::None;
    if (b->isDefault())
        option.features |= QStyleOptionButton::DefaultButton;
    if (b->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    if (b->isFlat())
        option.features |= QStyleOptionButton::Flat;
    if (b->isDown() || b->isChecked())
        option.state |= QStyle::State_Sunken;
    else if (!b->isFlat())
        option.state |= QStyle::State_Raised;
    return option;
}

} // namespace

int WrappedCaption::roomWidth(const QPushButton *button)
{
    const QStyleOptionButton option = optionOf(button);
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
}

bool WrappedCaption::applyIfNeeded(QPushButton *button)
{
    // '&' only marks a mnemonic and takes no width, so it is removed before measuring.
    const QString text = QString(button->text()).remove(QLatin1Char('&'));
    if (text.isEmpty() || button->fontMetrics().horizontalAdvance(text) <= roomWidth(button))
        return false;
    // One filter a button, owned by it.
    if (!button->findChild<WrappedCaption *>(QString(), Qt::FindDirectChildrenOnly))
        button->installEventFilter(new WrappedCaption(button));
    return true;
}

bool WrappedCaption::eventFilter(QObject *watched, QEvent *event)
{
    // Events other than paint pass through to the button unchanged.
    if (event->type() != QEvent::Paint)
        return false;
    auto *button = static_cast<QPushButton *>(watched);
    QStylePainter painter(button);
    const QStyleOptionButton option = optionOf(button);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const QRect room =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // TextShowMnemonic underlines the '&' letter; isEnabled chooses the disabled colours for a
    // disabled button.
    painter.drawItemText(room, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic,
                         option.palette, button->isEnabled(), button->text(), QPalette::ButtonText);
    if (button->hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(button);
        focus.rect =
            button->style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, button);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
    // Returning true suppresses QPushButton's own painting, so the caption is not drawn twice.
    return true;
}
