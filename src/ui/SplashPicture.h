#pragma once

// The splash window's picture: the product's name over a stylised transmitter with its
// temperature probe, a thermometer and a serial waveform, drawn from vector shapes at start-up
// so that no picture file has to ship with the program.

#include <QImage>
#include <QSize>

namespace SplashPicture {

inline constexpr QSize kSize{800, 641};

// Draws the picture at kSize.
QImage draw();

} // namespace SplashPicture
