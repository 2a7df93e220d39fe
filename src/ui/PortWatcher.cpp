#include "ui/PortWatcher.h"

#include "config/UserSettings.h"
#include "serial/PortMap.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace {

// The folder a path lives in, or its nearest parent that exists: a by-id link's folder appears
// only with the first USB adapter.
QString nearestFolder(const QString &path)
{
    QString dir = QFileInfo(path).absolutePath();
    while (!QFileInfo(dir).isDir() && dir != QDir::rootPath())
        dir = QFileInfo(dir).absolutePath();
    return dir;
}

QString portMapFile()
{
    return QString::fromStdString(config::UserSettings::filePath("TMX27K", "ports"));
}

// Moves the watcher's paths of one kind (`current`) to `wanted`: what is no longer wanted is
// dropped, what is new is added, and what stays keeps its watch.
void follow(QFileSystemWatcher &watcher, const QStringList &current, const QStringList &wanted)
{
    for (const QString &path : current)
        if (!wanted.contains(path))
            watcher.removePath(path);
    for (const QString &path : wanted)
        if (!current.contains(path))
            watcher.addPath(path);
}

} // namespace

PortWatcher::PortWatcher(QObject *parent) : QObject(parent), m_watcher(this), m_settle(this)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::notified);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PortWatcher::notified);
    connect(&m_settle, &QTimer::timeout, this, &PortWatcher::settle);
    changed();
}

void PortWatcher::notified()
{
    // Not restarted by later notifications: a folder that never falls quiet (terminals opening
    // all the time) still gets its look.
    if (!m_settle.isActive())
        m_settle.start();
}

void PortWatcher::settle()
{
    if (changed())
        emit devicesChanged();
}

bool PortWatcher::changed()
{
    m_settle.stop();
    // The port map first: it says which devices matter.
    QStringList paths{portMapFile()};
    const std::vector<std::string> devices = PortMap::devicePaths();
    for (int port = 1; port <= PortMap::kMaxPort; ++port) {
        const QString path = QString::fromStdString(devices[static_cast<std::size_t>(port)]);
        // A device server's address (tcp://, rfc2217://) has no file to watch.
        if (path.isEmpty() || path.contains(QLatin1String("://")))
            continue;
        paths << path;
        // A link's target may live elsewhere (/dev/serial/by-id/... -> /dev/ttyUSB0); its
        // owner and mode are the target's.
        if (const QFileInfo info(path); info.isSymLink())
            paths << info.canonicalFilePath();
    }
    // Watched before looking, so that nothing falls between the look and the watch.
    watchFolders(paths);
    watchPortMap();
    QStringList seen = snapshot();
    if (seen == m_seen)
        return false;
    m_seen = std::move(seen);
    return true;
}

void PortWatcher::watchFolders(const QStringList &paths)
{
    QSet<QString> wanted;
    for (const QString &path : paths)
        if (!path.isEmpty())
            wanted.insert(nearestFolder(path));
    follow(m_watcher, m_watcher.directories(), wanted.values());
}

void PortWatcher::watchPortMap()
{
    // An edit in place (`echo COM5=... >> ports.conf`, an editor that writes over the file)
    // changes the file, not its folder: the file is watched too (through a link, its target, as
    // a dotfile manager makes). A file replaced by a rename drops its watch; the folder's
    // notification brings this look, which watches the new one.
    QStringList wanted;
    if (const QFileInfo map(portMapFile()); map.isFile())
        wanted << map.absoluteFilePath();
    follow(m_watcher, m_watcher.files(), wanted);
}

QStringList PortWatcher::snapshot() const
{
    QStringList seen;
    const std::vector<std::string> devices = PortMap::devicePaths();
    for (int port = 1; port <= PortMap::kMaxPort; ++port) {
        const std::string &path = devices[static_cast<std::size_t>(port)];
        struct stat st = {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) {
            seen << QString::fromStdString(path);
            continue;
        }
        // The node itself, which device it is, and who may open it.
        seen << QStringLiteral("%1 %2:%3 %4 %5 %6:%7")
                    .arg(QString::fromStdString(path))
                    .arg(st.st_dev)
                    .arg(st.st_ino)
                    .arg(st.st_rdev)
                    .arg(st.st_mode)
                    .arg(st.st_uid)
                    .arg(st.st_gid);
    }
    return seen;
}
