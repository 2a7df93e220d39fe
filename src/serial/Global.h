#pragma once

// Line-setting tables: the texts shown for each setting and the library codes, matched by row.

#include <QString>
#include <QVector>

namespace Global {

extern QVector<QString> BaudNames;
extern QVector<qint16> BaudCodes;
extern QVector<QString> ParityNames;
extern QVector<qint16> ParityCodes;
extern QVector<QString> DataBitsNames;
extern QVector<qint16> DataBitsCodes;
extern QVector<QString> StopBitsNames;
extern QVector<qint16> StopBitsCodes;

// Fills the eight tables once per run; later calls return at once.
void InitLineTables();

// The library baud code for a rate in bit/s, or -1 when the rate is not in the table.
qint32 BaudToCode(qint32 Baudrate);

} // namespace Global
