#pragma once

// The window program's command line: --help, --version, and a port and a baud rate that the
// port panel preselects at start-up in place of the saved ones.

#include <QList>
#include <QString>
#include <QStringList>

class frmMain;

class WindowOptions
{
public:
    enum class Action
    {
        Run,
        Help,
        Version,
        Error
    };

    Action action = Action::Run;
    QString error;    // Error: what is wrong and how to put it right
    int port = 0;     // COM number to select; 0: the saved selection stands
    QString portText; // the port as given, for messages
    int baudrate = 0; // rate to select; 0: the saved selection stands
    // arguments[0] is the program, as in QCoreApplication::arguments(). A device path given to
    // --port stands for the COM number whose port-map device it is.
    static WindowOptions parse(const QStringList &arguments);
    // The arguments without Qt's own options (-platform NAME, -style=NAME, -reverse, ...; one
    // dash or two), as QApplication would leave them: what parse() gets before QApplication exists.
    static QStringList withoutToolkitOptions(const QStringList &arguments);
    static QString helpText();
    // The rates of the port panel's baud-rate list, in its order.
    static const QList<int> &rates();

    // Selects the port and the rate in a loaded window. Returns a warning for standard error when
    // the port is not among those that opened at load (the port list then has no selection, so
    // that Open cannot open another port than the one asked for); empty otherwise.
    QString applyTo(frmMain &window) const;
};
