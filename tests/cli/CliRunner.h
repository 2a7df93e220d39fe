#pragma once

// Runs the built tmx27k-cli as a child process (it inherits the test's private settings folder).

#include <QProcess>
#include <QString>
#include <QStringList>

struct CliRun
{
    int code = -1;
    QString out;
    QString err;
};

CliRun runCli(const QStringList &arguments, int timeoutMs = 15000);

// Starts the tool without waiting; the caller waits on the process.
void startCli(QProcess &process, const QStringList &arguments);
