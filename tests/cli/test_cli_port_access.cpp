// How the command line opens a port given by its path, and what it says when the system refuses
// the user the device.

#include "Cli.h"
#include "CliRunner.h"
#include "support/PtyPair.h"
#include "support/SimHarness.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include "serial/PortMap.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every file below dir with its bytes, to show that nothing was created, changed or removed.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    const QDir root(dir);
    for (const QString &name :
         root.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)) {
        QFile f(root.filePath(name));
        if (QFileInfo(f).isDir()) {
            const auto inner = snapshot(root.filePath(name));
            files.insert(name + QLatin1Char('/'), QByteArray());
            for (auto it = inner.begin(); it != inner.end(); ++it)
                files.insert(name + QLatin1Char('/') + it.key(), it.value());
        } else if (f.open(QIODevice::ReadOnly)) {
            files.insert(name, f.readAll());
        }
    }
    return files;
}

} // namespace

// A read by path must not write the user's settings: no temporary port-map entry, no lock file,
// nothing created where nothing was.
TEST(CliPortAccess, AReadByPathLeavesTheUsersSettingsByteForByteUnchanged)
{
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet", "--temperature", "21.5"})) << sim.error().toStdString();
    for (const bool withMap : {false, true}) {
        SCOPED_TRACE(withMap ? "existing port map" : "no settings at all");
        QTemporaryDir config;
        ASSERT_TRUE(config.isValid());
        if (withMap) {
            ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("TMX27K")));
            QFile map(config.filePath(QStringLiteral("TMX27K/ports.conf")));
            ASSERT_TRUE(map.open(QIODevice::WriteOnly));
            map.write("[Ports]\nCOM5=/dev/ttyUSB7\n");
        }
        const auto before = snapshot(config.path());

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        cli.setProcessEnvironment(env);
        startCli(cli, {"read", "temperature", "--port", sim.device(), "--baud", "9600"});
        ASSERT_TRUE(cli.waitForFinished(15000));
        EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
        EXPECT_EQ(cli.readAllStandardOutput().trimmed(), QByteArray("21.5"));
        EXPECT_EQ(snapshot(config.path()), before);
    }
}

// A user outside the device's group gets the port-permission error, exit 3, the group read from
// the device and the command that joins it; `ports` says "no permission" for such a device.
TEST(CliPortAccess, PermissionDeniedIsNamedWithTheGroupToJoin)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device that another user cannot open";
    // As an ordinary user has their settings folder: one they can search (the port map is read).
    ASSERT_EQ(::chmod(testenv::settingsDir().toLocal8Bit().constData(), 0755), 0);
    PtyPair pty;
    ASSERT_TRUE(pty.valid());
    const QString path = QString::fromStdString(pty.slavePath());
    const gid_t gid = 20;
    const group *g = ::getgrgid(gid);
    const QString groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString::number(gid);
    ASSERT_EQ(::chown(pty.slavePath().c_str(), 0, gid), 0);
    ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0660), 0);

    auto runAsNobody = [](const QStringList &args) {
        return runUnprivileged([args] {
            const CliRun r = runInProcess(SerialLibrary::system(), args);
            return std::to_string(r.code) + "\n" + (r.out + r.err).toStdString();
        });
    };

    const auto read = runAsNobody({"read", "temperature", "--port", path});
    ASSERT_TRUE(read.has_value());
    const QString text = QString::fromStdString(*read);
    EXPECT_TRUE(text.startsWith(QStringLiteral("3\n"))) << *read;
    EXPECT_TRUE(text.contains(QStringLiteral("permission denied on ") + path)) << *read;
    EXPECT_TRUE(text.contains(
        QStringLiteral("sudo usermod -aG %1 $USER, then log out and in").arg(groupName)))
        << *read;

    const auto json = runAsNobody({"read", "temperature", "--port", path, "--json"});
    ASSERT_TRUE(json.has_value());
    EXPECT_TRUE(
        QString::fromStdString(*json).contains(QStringLiteral("\"error\":\"port-permission\"")))
        << *json;

    PortMap::setProcessEntry(97, path.toStdString());
    const auto ports = runAsNobody({"ports"});
    // Without --port the tool looks for the window's port among those that open: none does, and
    // a refused one is named rather than "no port".
    const auto noPort = runAsNobody({"read", "temperature", "--json"});
    PortMap::setProcessEntry(97, {});
    ASSERT_TRUE(noPort.has_value());
    EXPECT_TRUE(QString::fromStdString(*noPort).startsWith(QStringLiteral("3\n"))) << *noPort;
    EXPECT_TRUE(
        QString::fromStdString(*noPort).contains(QStringLiteral("\"error\":\"port-permission\"")))
        << *noPort;
    ASSERT_TRUE(ports.has_value());
    bool listed = false;
    for (const QString &line : QString::fromStdString(*ports).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("COM97 ")))
            listed = line.contains(path) && line.contains(QStringLiteral("no permission"));
    EXPECT_TRUE(listed) << *ports;
}

// monitor reopens a port given by its path after a pull, like a numbered one: the path stays
// mapped for the whole run. The path is a link re-pointed to the new line, as a udev by-id link is.
TEST(CliPortAccess, MonitorReopensAPathAfterAPull)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("adapter"));
    auto sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim->start({"--quiet"})) << sim->error().toStdString();
    ASSERT_TRUE(QFile::link(sim->device(), link));

    QProcess monitor;
    startCli(monitor, {"monitor", "--port", link, "--baud", "9600", "--interval", "0.05",
                       "--timeout", "100"});
    QString err, out;
    auto waitFor = [&](const std::function<bool()> &done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 5000) {
            monitor.waitForReadyRead(50);
            err += QString::fromUtf8(monitor.readAllStandardError());
            out += QString::fromUtf8(monitor.readAllStandardOutput());
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return out.contains(QStringLiteral(",ok")); })) << err.toStdString();

    sim.reset(); // pulled
    ASSERT_TRUE(waitFor([&] { return err.contains(QStringLiteral("lost")); })) << err.toStdString();
    sim = std::make_unique<SimProcess>();
    ASSERT_TRUE(sim->start({"--quiet"})) << sim->error().toStdString();
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(sim->device(), link)); // plugged in again
    const qsizetype good = out.count(QStringLiteral(",ok"));
    EXPECT_TRUE(waitFor([&] {
        return err.contains(QStringLiteral("is back")) && out.count(QStringLiteral(",ok")) > good;
    })) << err.toStdString();

    monitor.terminate();
    monitor.waitForFinished(5000);
}
