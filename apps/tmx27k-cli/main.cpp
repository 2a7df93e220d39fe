#include "Cli.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    cli::Cli tool(out, err);
    const int code = tool.run(QCoreApplication::arguments());
    out.flush();
    err.flush();
    return code;
}
