#pragma once

#include <QIcon>

// The program's icon, a thermometer on a blue tile, at the sizes window managers ask for: the
// files rendered at build time from the one drawing, packaging/tmx27k.svg.
QIcon appIcon();
