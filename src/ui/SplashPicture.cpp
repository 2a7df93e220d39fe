/*
 * The splash picture is painted into a new image in layers, back to front: background gradients
 * and grid, the transmitter, the waveform leaving its cable, the thermometer, and last the name
 * with its captions. Every shape sits at fixed pixel coordinates in the kSize frame. Only the name
 * is scaled, to fill its box whatever font the system supplies.
 */
#include "ui/SplashPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

namespace SplashPicture {

namespace {

const QColor kNavy(10, 28, 56);
const QColor kDeepBlue(18, 62, 112);
const QColor kCyan(64, 200, 240);
const QColor kWarm(240, 96, 48);

// A sans-serif style hint lets font matching fall back to the system's sans face when no family of
// this name exists; a pixel size keeps the text the same size on any screen.
QFont sansFont(int pixelSize, int weight)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    // The weight arrives as an int so callers can pass QFont::Weight values directly; the cast
    // restores the enum.
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

void drawBackground(QPainter &p, const QRectF &area)
{
    QLinearGradient sky(area.topLeft(), area.bottomLeft());
    sky.setColorAt(0.0, kNavy);
    sky.setColorAt(1.0, kDeepBlue);
    p.fillRect(area, sky);

    // The glow is centred 78% across and 22% down, with a radius of 55% of the width: for 800 by
    // 641 that is (624, 141) and 440 pixels, fading to transparent at its edge.
    QRadialGradient glow(QPointF(area.width() * 0.78, area.height() * 0.22), area.width() * 0.55);
    glow.setColorAt(0.0, QColor(80, 170, 230, 90));
    glow.setColorAt(1.0, QColor(80, 170, 230, 0));
    p.fillRect(area, glow);

    // A faint measuring grid.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    // Lines every 40 pixels from 0: twenty vertical ones (0 to 760) for a width of 800 and
    // seventeen horizontal ones (0 to 640) for a height of 641.
    for (qreal x = 0; x < area.width(); x += 40)
        p.drawLine(QPointF(x, 0), QPointF(x, area.height()));
    for (qreal y = 0; y < area.height(); y += 40)
        p.drawLine(QPointF(0, y), QPointF(area.width(), y));
}

// The transmitter: a round connection head with a cable gland, a hexagon neck and a long
// sheathed probe whose tip sits in a warm zone.
void drawTransmitter(QPainter &p)
{
    const QPointF centre(190, 210);

    // Heat at the probe's tip.
    QRadialGradient heat(QPointF(190, 560), 120);
    // The heat is drawn first so that the sheath, which ends at y 570, covers its middle and the
    // glow shows around the tip.
    heat.setColorAt(0.0, QColor(kWarm.red(), kWarm.green(), kWarm.blue(), 170));
    heat.setColorAt(1.0, QColor(kWarm.red(), kWarm.green(), kWarm.blue(), 0));
    p.setPen(Qt::NoPen);
    p.setBrush(heat);
    p.drawEllipse(QPointF(190, 560), 120, 80);

    // Probe sheath.
    QLinearGradient steel(QPointF(176, 0), QPointF(204, 0));
    steel.setColorAt(0.0, QColor(120, 130, 140));
    steel.setColorAt(0.45, QColor(235, 240, 245));
    steel.setColorAt(1.0, QColor(100, 110, 120));
    p.setBrush(steel);
    p.drawRoundedRect(QRectF(178, 330, 24, 240), 10, 10);

    // Hexagon neck.
    QPolygonF hex;
    // The hexagon spans 148 to 232 across and 300 to 336 down, overlapping the sheath's top at
    // 330; the head, drawn later, covers its top 5 pixels, since the head reaches down to 305.
    hex << QPointF(160, 300) << QPointF(220, 300) << QPointF(232, 318) << QPointF(220, 336)
        << QPointF(160, 336) << QPointF(148, 318);
    QLinearGradient brass(QPointF(148, 0), QPointF(232, 0));
    brass.setColorAt(0.0, QColor(150, 150, 160));
    brass.setColorAt(0.5, QColor(225, 228, 235));
    brass.setColorAt(1.0, QColor(120, 125, 135));
    p.setBrush(brass);
    p.drawPolygon(hex);

    // Cable gland on the side.
    p.setBrush(QColor(40, 44, 52));
    // The gland begins at 270, inside the head's right edge at 285, so the head drawn after it
    // hides the inner part; the cable runs from 316 to 376 centred on y 210, where the waveform
    // starts.
    p.drawRoundedRect(QRectF(270, 196, 46, 28), 6, 6);
    p.setBrush(QColor(70, 76, 88));
    p.drawRect(QRectF(316, 202, 60, 16));

    // Connection head.
    QRadialGradient head(centre - QPointF(30, 40), 140);
    head.setColorAt(0.0, QColor(250, 252, 255));
    head.setColorAt(0.6, QColor(170, 185, 200));
    head.setColorAt(1.0, QColor(90, 105, 125));
    p.setBrush(head);
    p.setPen(QPen(QColor(40, 60, 90), 3));
    p.drawEllipse(centre, 95, 95);

    // Front plate with a small display reading a temperature.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(25, 40, 60));
    p.drawRoundedRect(QRectF(130, 170, 120, 60), 8, 8);
    QLinearGradient lcd(QPointF(0, 178), QPointF(0, 222));
    lcd.setColorAt(0.0, QColor(170, 240, 200));
    lcd.setColorAt(1.0, QColor(90, 190, 150));
    p.setBrush(lcd);
    p.drawRoundedRect(QRectF(138, 178, 104, 44), 4, 4);
    p.setPen(QColor(20, 60, 40));
    p.setFont(sansFont(24, QFont::Bold));
    p.drawText(QRectF(138, 178, 104, 44), Qt::AlignCenter, QStringLiteral("27.5°C"));

    // Status light.
    QRadialGradient led(QPointF(190, 262), 10);
    led.setColorAt(0.0, QColor(180, 255, 180));
    led.setColorAt(1.0, QColor(30, 160, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(led);
    p.drawEllipse(QPointF(190, 262), 8, 8);
}

// A thermometer with its scale, to the right of the name.
void drawThermometer(QPainter &p)
{
    const QRectF tube(706, 120, 28, 330);
    // The bulb sits on the tube's centre line (706 + 14 = 720) and, at radius 30, overlaps the
    // tube's bottom at 450.
    const QPointF bulb(720, 480);

    p.setPen(QPen(QColor(220, 235, 250), 3));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawRoundedRect(tube, 14, 14);
    p.drawEllipse(bulb, 30, 30);

    QLinearGradient mercury(QPointF(0, 470), QPointF(0, 200));
    mercury.setColorAt(0.0, kWarm);
    mercury.setColorAt(1.0, QColor(255, 190, 70));
    p.setPen(Qt::NoPen);
    p.setBrush(mercury);
    // The column is centred on 720 and reaches down to 470, inside the bulb, so it joins the inner
    // bulb of radius 22 without a gap.
    p.drawRoundedRect(QRectF(714, 220, 12, 250), 6, 6);
    p.drawEllipse(bulb, 22, 22);

    p.setPen(QPen(QColor(220, 235, 250), 2));
    // Eleven ticks 29 pixels apart, from y 140 to 430; ticks 0, 5 and 10 are 18 long, the others
    // 10.
    for (int i = 0; i <= 10; ++i) {
        const qreal y = 140 + i * 29;
        const qreal length = i % 5 == 0 ? 18 : 10;
        p.drawLine(QPointF(740, y), QPointF(740 + length, y));
    }
}

// The serial line: a square wave running from the transmitter's gland towards the name.
void drawWaveform(QPainter &p)
{
    QPainterPath wave;
    // Each bit draws a vertical step to its level, then 16 pixels across; the 18 bits carry x from
    // 376 to 664, between levels 196 and 224 around the start at 210.
    qreal x = 376;
    const qreal high = 196;
    const qreal low = 224;
    wave.moveTo(x, 210);
    const int bits[] = {1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1};
    for (int bit : bits) {
        const qreal y = bit ? high : low;
        wave.lineTo(x, y);
        x += 16;
        wave.lineTo(x, y);
    }
    // The fade spans exactly the wave's length, so the last bit is the faintest.
    QLinearGradient fade(QPointF(376, 0), QPointF(x, 0));
    fade.setColorAt(0.0, QColor(kCyan.red(), kCyan.green(), kCyan.blue(), 230));
    fade.setColorAt(1.0, QColor(kCyan.red(), kCyan.green(), kCyan.blue(), 30));
    p.setPen(QPen(QBrush(fade), 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void drawName(QPainter &p)
{
    // The name is scaled to fill the room between the transmitter and the thermometer, whatever
    // the widths of the installed font.
    const QRectF room(336, 270, 340, 96);
    QPainterPath text;
    text.addText(QPointF(0, 0), sansFont(100, QFont::Black), QStringLiteral("TMX27K"));
    const QRectF bounds = text.boundingRect();
    // Taking the smaller ratio keeps the aspect: text 420 by 75 at 100 pixels gives min(340/420,
    // 96/75) ≈ 0.81, about 340 by 61.
    const qreal scale = qMin(room.width() / bounds.width(), room.height() / bounds.height());
    QTransform place;
    // The last transform call applies first: the text's bottom-left goes to the origin, the text
    // is scaled, then placed at the room's bottom-left, so it stands on the room's lower edge,
    // flush left.
    place.translate(room.left(), room.bottom());
    place.scale(scale, scale);
    place.translate(-bounds.left(), -bounds.bottom());
    const QPainterPath name = place.map(text);

    // Shadow, then the name filled with a light gradient and a thin outline.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    // The shadow is the same path moved 5 right and 6 down, drawn before the name so the name
    // covers all but its offset.
    p.drawPath(name.translated(5, 6));
    QLinearGradient fill(QPointF(0, 270), QPointF(0, 370));
    fill.setColorAt(0.0, QColor(255, 255, 255));
    fill.setColorAt(1.0, QColor(150, 215, 250));
    p.setBrush(fill);
    p.setPen(QPen(QColor(20, 80, 140), 2));
    p.drawPath(name);

    p.setPen(QColor(225, 238, 250));
    p.setFont(sansFont(24, QFont::DemiBold));
    p.drawText(QPointF(338, 408), QStringLiteral("Temperature Transmitter"));
    p.setPen(kCyan);
    p.setFont(sansFont(20, QFont::Normal));
    p.drawText(QPointF(338, 446), QStringLiteral("RS-485  \u00b7  Modbus RTU"));

    p.setPen(QPen(QColor(255, 255, 255, 120), 2));
    p.drawLine(QPointF(336, 470), QPointF(680, 470));
    p.setPen(QColor(200, 220, 240));
    p.setFont(sansFont(18, QFont::Normal));
    p.drawText(QPointF(338, 500), QStringLiteral("Configuration and test software"));
}

} // namespace

QImage draw()
{
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    // The image's memory starts uninitialised; the fill gives every pixel a colour before painting
    // begins.
    image.fill(kNavy);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The order of these calls sets the stacking, since each layer paints over those before it.
    drawBackground(p, QRectF(QPointF(0, 0), QSizeF(kSize)));
    drawTransmitter(p);
    drawWaveform(p);
    drawThermometer(p);
    drawName(p);
    return image;
}

} // namespace SplashPicture
