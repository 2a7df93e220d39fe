#pragma once

#include <QColor>
#include <QWidget>

// An opaque oval that fills its rectangle: the on/off lamps of the main window. The fill colour
// is the only thing that changes at run time (a reply paints it red for on, black for off).
// A colour left unset follows the palette: the fill the button-text colour, the border the
// window-background colour, so the lamp looks right under any desktop colour scheme.
class IndicatorShape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor RESET unsetFillColor)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor RESET unsetBorderColor)

public:
    explicit IndicatorShape(QWidget *parent = nullptr);

    QColor fillColor() const;
    void setFillColor(const QColor &color);
    void unsetFillColor();

    QColor borderColor() const;
    void setBorderColor(const QColor &color);
    void unsetBorderColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;   // invalid: palette's button text
    QColor m_border; // invalid: palette's window background
};
