#include "support/TestEnvironment.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <unistd.h>

namespace testenv {

namespace {
QString g_dir;
}

void isolateUserSettings()
{
    char templ[] = "/tmp/tmx27k-test-XXXXXX";
    const char *dir = ::mkdtemp(templ);
    if (!dir)
        std::abort();
    g_dir = QString::fromLocal8Bit(dir);
    ::setenv("XDG_CONFIG_HOME", dir, 1);
}

QString settingsDir()
{
    return g_dir;
}

} // namespace testenv
