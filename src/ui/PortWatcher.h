#pragma once

// Tells the window when the devices behind its port numbers change: an adapter plugged in or
// pulled, a virtual module's pseudo-terminal created or gone, a port map entry added or changed,
// a device's owner or mode changed by udev. It watches the folders those devices live in (and
// the port map's folder and file) through the system's file notifications, so it costs nothing
// while nothing changes; /dev/serial/by-id and the like are watched from their nearest existing
// parent until they exist.
//
// A burst of notifications (udev makes a node, then its links, then sets its group) is answered
// once, kSettleMs after the first; devicesChanged() is raised only when what the port numbers
// name really changed, so a terminal opening in /dev/pts costs one look and no re-listing.

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

class PortWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSettleMs = 150;

    explicit PortWatcher(QObject *parent = nullptr);

    // Looks at the devices now: true when a port's device came, went or changed since the last
    // look. Used by the window before it acts on its list (Open, auto-detect), so that it never
    // acts on a notification still on its way.
    bool changed();

    // The folders being watched (for tests and diagnostics).
    QStringList folders() const { return m_watcher.directories(); }

signals:
    void devicesChanged();

private:
    void notified();
    void settle();
    void watchFolders(const QStringList &paths);
    void watchPortMap();
    QStringList snapshot() const;

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QStringList m_seen; // per port number: its device path and what that path names
};
