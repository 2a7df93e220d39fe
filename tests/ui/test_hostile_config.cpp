// Hostile values in the per-user stores: a port map that names something other than a serial
// device, and a settings file that is corrupt or cut short. Nothing but a character device is
// ever opened, and the window loads with its defaults.

#include "WindowFixture.h"

#include "serial/PortMap.h"
#include "serial/sio.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPort = 93; // no default device

// Names of the entries of a folder that someone opened since the last call.
class OpenWatch
{
public:
    explicit OpenWatch(const QString &dir)
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_OPEN);
    }
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    QStringList opened()
    {
        QStringList names;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
                names << (e->len ? QFile::decodeName(e->name) : QStringLiteral("."));
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return names;
    }

private:
    int fd_ = -1;
};

} // namespace

TEST(HostilePortMap, NothingButACharacterDeviceIsEverOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString base = dir.path();
    {
        QFile f(base + QStringLiteral("/file"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a port");
    }
    ASSERT_TRUE(QDir(base).mkdir(QStringLiteral("folder")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + QStringLiteral("/fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/gone"), base + QStringLiteral("/dangling")));
    ASSERT_TRUE(QFile::link(base + QStringLiteral("/fifo"), base + QStringLiteral("/fifo-link")));

    OpenWatch watch(base);
    ASSERT_TRUE(watch.valid());
    // The watch sees an open of a FIFO, which on Linux succeeds for O_RDWR even with no reader
    // and so would never be refused by open() itself.
    {
        const int fd = ::open(QFile::encodeName(base + QStringLiteral("/fifo")).constData(),
                              O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_TRUE(watch.opened().contains(QStringLiteral("fifo")));
    }

    const char *const entries[] = {"file", "folder", "fifo", "fifo-link", "missing", "dangling"};
    for (const char *name : entries) {
        SCOPED_TRACE(name);
        PortMap::setEntry(kPort, (base + QLatin1Char('/') + QLatin1String(name)).toStdString());
        const bool missing = QLatin1String(name) == QLatin1String("missing") ||
                             QLatin1String(name) == QLatin1String("dangling");
        EXPECT_EQ(sio_open(kPort), missing ? SIO_NODEVICE : SIO_OPENFAIL);
        EXPECT_EQ(sio_fileDescriptor(kPort), -1);
        EXPECT_EQ(watch.opened().join(QLatin1Char(',')).toStdString(), "")
            << "refused by its type, before any open()";
    }
    // A window listing the ports does not open them either.
    {
        frmMain::Services s;
        MemorySettingsStore settings;
        RecordingMessageBoxes messages;
        s.settings = &settings;
        s.messages = &messages;
        s.applicationName = QStringLiteral("tmx27k-hostile-map");
        for (const char *name : entries) {
            PortMap::setEntry(kPort, (base + QLatin1Char('/') + QLatin1String(name)).toStdString());
            frmMain window(s);
            EXPECT_EQ(window.controls()->ComboPort->findText(QStringLiteral("COM%1").arg(kPort)),
                      -1)
                << name;
            EXPECT_EQ(watch.opened().join(QLatin1Char(',')).toStdString(), "") << name;
        }
    }
    PortMap::removeEntry(kPort);
}

namespace {

struct StoreCase
{
    const char *what;
    QByteArray content;
    int port; // expected list positions after loading (two ports are present)
    int rate;
    // False for a file with a line that no settings file holds: it may be another file that a
    // link points at, so it is never written, and Open says why.
    bool written = true;
};

void PrintTo(const StoreCase &c, std::ostream *os)
{
    *os << c.what;
}

class HostileSettings : public ::testing::TestWithParam<StoreCase>
{
};

} // namespace

TEST_P(HostileSettings, WindowLoadsWithDefaultsAndSavesAGoodStoreAgain)
{
    const StoreCase &c = GetParam();
    const QString app = QStringLiteral("tmx27k-hostile");
    const QString folder = testenv::settingsDir() + QStringLiteral("/TMX27K");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QLatin1Char('/') + app + QStringLiteral(".conf");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
    }

    FakeSerialLibrary lib;
    lib.presentPorts = {1, 3};
    FakeTicks ticks;
    RecordingMessageBoxes messages;
    frmMain::Services s;
    s.library = &lib;
    s.ticks = &ticks;
    s.messages = &messages;
    s.applicationName = app; // the system store, on the file above
    {
        frmMain window(s);
        Ui::frmMain &ui = *window.controls();
        EXPECT_EQ(ui.ComboPort->currentIndex(), c.port);
        EXPECT_EQ(ui.Combt->currentIndex(), c.rate);
        EXPECT_TRUE(messages.shown.isEmpty());

        // Opening a port saves the choice; the store reads back clean.
        ui.ComboPort->setCurrentIndex(1);
        ui.Combt->setCurrentIndex(2);
        ui.cmdOpenPort->click();
        ASSERT_TRUE(window.comm()->PortOpen());
    }
    if (!c.written) {
        ASSERT_EQ(messages.shown.size(), 1);
        EXPECT_TRUE(messages.shown[0].text.contains(path)) << messages.shown[0].text.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.content);
        QFile::remove(path);
        return;
    }
    SettingsStore &store = SettingsStore::system();
    EXPECT_EQ(store.index(app.toStdString(), "Config", "ComPort"), 1);
    EXPECT_EQ(store.index(app.toStdString(), "Config", "Baudrate"), 2);
    {
        frmMain again(s);
        EXPECT_EQ(again.controls()->ComboPort->currentIndex(), 1);
        EXPECT_EQ(again.controls()->Combt->currentIndex(), 2);
    }
    QFile::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    CorruptOrTruncated, HostileSettings,
    ::testing::Values(
        StoreCase{"empty file", "", 0, 0},
        StoreCase{"not numbers", "[Config]\nComPort=abc\nBaudrate=fast\n", 0, 0},
        StoreCase{"numbers out of range", "[Config]\nComPort=7\nBaudrate=-3\n", -1, 0},
        StoreCase{"numbers past 32 bits",
                  "[Config]\nComPort=99999999999999999999\nBaudrate=4294967297\n", 0, 0},
        StoreCase{"fractions and exponents", "[Config]\nComPort=1.0\nBaudrate=1e1\n", 0, 0},
        StoreCase{"invalid UTF-8",
                  QByteArray("[Config]\nComPort=\xff\xfe\xc3\x28\nBaudrate=\xe2\x82\n"), 0, 0},
        StoreCase{"truncated line", "[Config]\nComPort=1\nBaudr", 1, 0, false},
        StoreCase{"truncated section header", "[Conf", 0, 0},
        StoreCase{"binary zeros", QByteArray("[Config]\nComPort=\0\0\x01\nBaudrate=2\0", 30), 0, 0},
        StoreCase{"serialized variant",
                  "[Config]\nComPort=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x5QFont)\n"
                  "Baudrate=@ByteArray(\\xff\\xff)\n",
                  0, 0},
        StoreCase{"list instead of a value", "[Config]\nComPort=1, 2, 3\nBaudrate=@Invalid()\n", 0,
                  0},
        StoreCase{"very long value",
                  "[Config]\nComPort=" + QByteArray(200000, '9') + "\nBaudrate=1\n", 0, 1}));

// What is in the place of the window's settings file or the port map is never waited on and never
// written through: a FIFO there is named at start (no hang), and a link to a file whose lines
// are not settings is left as it is, with Open saying why.
TEST(HostileStoreFiles, FifoIsNamedAndAForeignFileBehindALinkIsNotWritten)
{
    const QString folder = testenv::settingsDir() + QStringLiteral("/TMX27K");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString app = QStringLiteral("tmx27k-store-files");
    const QString conf = folder + QLatin1Char('/') + app + QStringLiteral(".conf");
    const QString map = folder + QStringLiteral("/ports.conf");
    const QString savedMap = map + QStringLiteral(".saved");
    QFile::remove(conf);
    QFile::rename(map, savedMap);
    ASSERT_EQ(::mkfifo(QFile::encodeName(conf).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(map).constData(), 0600), 0);
    {
        RecordingMessageBoxes messages;
        frmMain::Services s;
        s.messages = &messages;
        s.applicationName = app; // the window's own store, on the FIFO
        frmMain window(s);
        QStringList shown;
        for (const ShownMessage &m : messages.shown)
            shown << m.text;
        // Both files named: the settings at start, the port map where no port is found.
        EXPECT_TRUE(shown.join('\n').contains(conf)) << shown.join('\n').toStdString();
        EXPECT_TRUE(shown.join('\n').contains(map)) << shown.join('\n').toStdString();
    }
    QFile::remove(map);
    QFile::rename(savedMap, map);
    QFile::remove(conf);

    QTemporaryDir dir;
    const QString victim = dir.filePath("victim.txt");
    const QByteArray lines = "root:x:0:0:root:/root:/bin/bash\nkeep this line\n";
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines);
    }
    ASSERT_TRUE(QFile::link(victim, conf));
    FakeSerialLibrary lib;
    FakeTicks ticks;
    RecordingMessageBoxes messages;
    frmMain::Services s;
    s.library = &lib;
    s.ticks = &ticks;
    s.messages = &messages;
    s.applicationName = app;
    {
        frmMain window(s);
        window.controls()->cmdOpenPort->click();
        EXPECT_TRUE(window.comm()->PortOpen());
    }
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), lines);
    ASSERT_EQ(messages.shown.size(), 1);
    EXPECT_TRUE(messages.shown[0].text.startsWith("The port choice was not saved: "))
        << messages.shown[0].text.toStdString();
    QFile::remove(conf);
}
