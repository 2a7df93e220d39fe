#include "CliRunner.h"

void startCli(QProcess &process, const QStringList &arguments)
{
    process.setProgram(QStringLiteral(TMX_CLI_PATH));
    process.setArguments(arguments);
    process.start();
    process.waitForStarted(5000);
}

CliRun runCli(const QStringList &arguments, int timeoutMs)
{
    QProcess p;
    startCli(p, arguments);
    CliRun r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
