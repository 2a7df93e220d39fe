#pragma once

#include <QIcon>

// The program's icon, a thermometer on a blue tile, drawn at the sizes window managers ask for.
QIcon appIcon();
