/*
 * Holds the single replaceable URL opener and turns the caller's text into a URL before handing it
 * to that opener or, when none is set, to QDesktopServices.
 */
#include "ui/ShellOpen.h"

#include <QDesktopServices>
#include <utility>

namespace ModOpenFile {

namespace {

UrlOpener &opener()
{
    static UrlOpener current;
    return current;
}

} // namespace

UrlOpener setUrlOpener(UrlOpener replacement)
{
    // std::exchange stores the replacement and returns the one it displaced.
    return std::exchange(opener(), std::move(replacement));
}

void ShellOpen(const QString &file, const QString &workingDir, int showCommand)
{
    Q_UNUSED(showCommand);
    // "www.example.com" becomes http://www.example.com, an existing path a file:// URL.
    const QUrl url = QUrl::fromUserInput(file, workingDir);
    // Text that forms no valid URL is dropped without a word.
    if (!url.isValid())
        return;
    if (opener())
        opener()(url);
    else
        QDesktopServices::openUrl(url);
}

} // namespace ModOpenFile
