/*
 * A round lamp widget: it paints a bordered ellipse whose fill and border colors fall back to the
 * palette's ButtonText and Window colors while unset (an invalid QColor), and each setter repaints
 * at once. Its first construction also registers an accessibility factory so that screen readers
 * report it as an indicator.
 */
#include "ui/IndicatorShape.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

// Screen readers announce the lamp as an indicator instead of an anonymous pane.
QAccessibleInterface *indicatorAccessible(const QString &className, QObject *object)
{
    // Qt asks the factory about every class name; returning null for any other lets Qt's own
    // interfaces handle them.
    if (className == QLatin1String("IndicatorShape") && object != nullptr && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Indicator);
    return nullptr;
}

} // namespace

IndicatorShape::IndicatorShape(QWidget *parent) : QWidget(parent)
{
    // A static local is initialised only once per process, so the factory is installed only on the
    // first construction.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(indicatorAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
}

QColor IndicatorShape::fillColor() const
{
    // An invalid color means the palette's color is used, so the lamp follows palette changes
    // until a color is set.
    return m_fill.isValid() ? m_fill : palette().color(QPalette::ButtonText);
}

void IndicatorShape::setFillColor(const QColor &color)
{
    m_fill = color;
    update();
}

void IndicatorShape::unsetFillColor()
{
    // A default-constructed QColor is invalid, which brings back the palette fallback.
    setFillColor(QColor());
}

QColor IndicatorShape::borderColor() const
{
    return m_border.isValid() ? m_border : palette().color(QPalette::Window);
}

void IndicatorShape::setBorderColor(const QColor &color)
{
    m_border = color;
    update();
}

void IndicatorShape::unsetBorderColor()
{
    setBorderColor(QColor());
}

void IndicatorShape::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(borderColor(), 1.0));
    painter.setBrush(fillColor());
    // Half a pixel in, so that the one-pixel border lies wholly inside the widget.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
