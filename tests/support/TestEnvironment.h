#pragma once

#include <QString>

namespace testenv {

// Points the per-user settings store (XDG_CONFIG_HOME) at a fresh temporary folder for this test
// process and its children, so tests never read or change the user's own port map or settings;
// the runtime folder (XDG_RUNTIME_DIR) becomes a fresh one inside it.
void isolateUserSettings();

// The folder chosen by isolateUserSettings().
QString settingsDir();

} // namespace testenv
