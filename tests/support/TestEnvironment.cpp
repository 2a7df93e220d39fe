#include "support/TestEnvironment.h"

#include <QDir>
#include <QStandardPaths>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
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
    // The runtime folder too (what a port's programs leave for the next one, such as a reply
    // still owed), so that tests never meet another test's.
    const std::string runtime = std::string(dir) + "/run";
    if (::mkdir(runtime.c_str(), 0700) != 0)
        std::abort();
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

QString settingsDir()
{
    return g_dir;
}

} // namespace testenv
