#pragma once

// Opening a document or web address with the desktop's default action.

#include <QString>
#include <QUrl>
#include <functional>

namespace ModOpenFile {

// Opens `file` (a web address, a path, or a URL) with the desktop's default handler. A relative
// path is taken relative to `workingDir` when that is given. No command line is ever built: the
// text goes to the desktop as a URL (QDesktopServices). `showCommand` (4: show without
// activating) is accepted for the callers' sake, but the desktop decides how the opened window
// appears. Whether the desktop managed to open it is not reported.
void ShellOpen(const QString &file, const QString &workingDir, int showCommand);

// What ShellOpen hands the URL to; the desktop's handler unless replaced. Tests put a recorder
// here. Passing an empty function restores the desktop's handler. Returns the one it replaces.
using UrlOpener = std::function<bool(const QUrl &url)>;
UrlOpener setUrlOpener(UrlOpener opener);

} // namespace ModOpenFile
