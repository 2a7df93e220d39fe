#pragma once

// Runs the built tmx27k-cli as a child process (it inherits the test's private settings folder),
// or its commands inside the test over a given serial library.

#include <QProcess>
#include <QString>
#include <QStringList>

class SerialLibrary;

struct CliRun
{
    int code = -1;
    QString out;
    QString err;
};

CliRun runCli(const QStringList &arguments, int timeoutMs = 15000);

// Starts the tool without waiting; the caller waits on the process.
void startCli(QProcess &process, const QStringList &arguments);

// Reads the tool's standard error into `err` until it holds `text` (or 10 s pass).
bool waitForError(QProcess &process, QString &err, const QString &text);

// The commands inside this process; `arguments` without the program's name.
CliRun runInProcess(SerialLibrary &library, const QStringList &arguments);
