#include "serial/Global.h"

namespace Global {

QVector<QString> BaudNames;
QVector<qint16> BaudCodes;
QVector<QString> ParityNames;
QVector<qint16> ParityCodes;
QVector<QString> DataBitsNames;
QVector<qint16> DataBitsCodes;
QVector<QString> StopBitsNames;
QVector<qint16> StopBitsCodes;

namespace {
bool tablesFilled = false;
}

void InitLineTables()
{
    if (tablesFilled)
        return;
    const char *const bauds[] = {"50",   "75",   "110",   "134",   "150",   "300",   "600",
                                 "1200", "1800", "2400",  "4800",  "7200",  "9600",  "19200",
                                 "38400", "57600", "115200", "230400", "460800", "921600"};
    qint16 code = 0;
    for (const char *name : bauds) {
        BaudNames.append(QString::fromLatin1(name));
        BaudCodes.append(code++);
    }
    ParityNames = {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"),
                   QStringLiteral("Mark"), QStringLiteral("Space")};
    ParityCodes = {0, 24, 8, 40, 56};
    DataBitsNames = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"),
                     QStringLiteral("8")};
    DataBitsCodes = {0, 1, 2, 3};
    StopBitsNames = {QStringLiteral("1"), QStringLiteral("2")};
    StopBitsCodes = {0, 4};
    tablesFilled = true;
}

qint32 BaudToCode(qint32 Baudrate)
{
    InitLineTables();
    for (qsizetype row = 0; row < BaudNames.size(); ++row) {
        bool ok = false;
        if (BaudNames[row].toInt(&ok) == Baudrate && ok)
            return BaudCodes[row];
    }
    return -1;
}

} // namespace Global
