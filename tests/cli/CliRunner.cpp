/*
 * Runs the command-line tool and gathers its exit code, standard output and standard error into a
 * CliRun, either as a child process at TMX_CLI_PATH or in-process over a given serial library.
 */
#include "CliRunner.h"

#include "Cli.h"

#include <QElapsedTimer>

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
    // On time-out the tool is killed and given 2 s to end, so it reports a crash exit and its code
    // becomes -1.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool waitForError(QProcess &p, QString &err, const QString &text)
{
    QElapsedTimer t;
    t.start();
    // Text already in err counts, so a caller can wait again.
    while (!err.contains(text) && t.elapsed() < 10000) {
        p.waitForReadyRead(50);
        err += QString::fromUtf8(p.readAllStandardError());
    }
    return err.contains(text);
}

CliRun runInProcess(SerialLibrary &library, const QStringList &arguments)
{
    std::string out, err;
    int code = -1;
    {
        cliutil::Output o(out), e(err);
        cli::Cli tool(o, e, library);
        // run() takes an argv-like list, so the program's name comes first.
        std::vector<std::string> list{"tmx27k-cli"};
        for (const QString &a : arguments)
            list.push_back(a.toStdString());
        code = tool.run(list);
    } // the streams flush as they close
    return {code, QString::fromStdString(out), QString::fromStdString(err)};
}
