#include "sim/Console.h"

#include "device/RegisterMap.h"
#include "sim/FaultInjector.h"
#include "sim/ModuleModel.h"

#include <QRegularExpression>

namespace sim {

namespace {

// Decimal, or hexadecimal with 0x; negative values stand for their 16-bit pattern.
std::optional<quint16> registerValue(const QString &text)
{
    bool ok = false;
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                          ? text.mid(2).toInt(&ok, 16)
                          : text.toInt(&ok, 10);
    if (!ok || value < -32768 || value > 65535)
        return std::nullopt;
    return static_cast<quint16>(value);
}

} // namespace

QStringList Console::help()
{
    QStringList lines = {
        QStringLiteral("help                   this list"),
        QStringLiteral("status                 registers, line settings and faults"),
        QStringLiteral("power-cycle            switch the module off and on: stored address, baud"),
        QStringLiteral("                       rate, stop bits and parity take effect and the 2 s"),
        QStringLiteral("                       reset window opens again"),
        QStringLiteral("temperature C          drift around C degrees from now on"),
        QStringLiteral("sensor-error on|off    report -2048 (sensor failure)"),
        QStringLiteral(
            "set NAME VALUE         write a register as function 06 would (names below)"),
        QStringLiteral("ignore-writes on|off   echo writes but store nothing (read-back differs)"),
        QStringLiteral("quit                   stop the module"),
    };
    lines << FaultInjector::commandHelp();
    QStringList names;
    for (const device::Register &r : device::registers())
        if (r.access == device::Access::ReadWrite)
            names << QString::fromStdString(r.name);
    lines << QStringLiteral("registers for set: ") + names.join(QLatin1Char(' '));
    return lines;
}

Console::Answer Console::execute(const QString &line)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = line.trimmed().split(blanks, Qt::SkipEmptyParts);
    Answer answer;
    if (words.isEmpty())
        return answer;
    const QString &verb = words.front();
    const qsizetype args = words.size() - 1;
    auto fail = [&answer](const QString &text) {
        answer.ok = false;
        answer.text = text;
        return answer;
    };

    bool ok = false;
    if (const std::optional<QString> text = faults_.command(words, ok)) {
        answer.ok = ok;
        answer.text = *text;
        answer.floodRequested = ok && verb == QLatin1String("flood");
        return answer;
    }
    if (verb == QLatin1String("help") && args == 0) {
        answer.text = help().join(QLatin1Char('\n'));
    } else if (verb == QLatin1String("status") && args == 0) {
        answer.text = model_.describe() + QStringLiteral("\nfaults: ") + faults_.describe();
    } else if (verb == QLatin1String("power-cycle") && args == 0) {
        model_.powerCycle();
        answer.text = QStringLiteral("power-cycled: %1, reset window open")
                          .arg(model_.activeComm().describe());
    } else if (verb == QLatin1String("temperature")) {
        const double celsius = words.value(1).toDouble(&ok);
        if (args != 1 || !ok || celsius < -3000 || celsius > 3000)
            return fail(QStringLiteral("usage: temperature C (for example 25.3)"));
        model_.setTemperature(celsius);
        answer.text = QStringLiteral("temperature %1").arg(celsius);
    } else if (verb == QLatin1String("sensor-error")) {
        const QString arg = words.value(1);
        if (args != 1 || (arg != QLatin1String("on") && arg != QLatin1String("off")))
            return fail(QStringLiteral("usage: sensor-error on|off"));
        model_.setSensorError(arg == QLatin1String("on"));
        answer.text = QStringLiteral("sensor-error ") + arg;
    } else if (verb == QLatin1String("ignore-writes")) {
        const QString arg = words.value(1);
        if (args != 1 || (arg != QLatin1String("on") && arg != QLatin1String("off")))
            return fail(QStringLiteral("usage: ignore-writes on|off"));
        model_.setIgnoreWrites(arg == QLatin1String("on"));
        answer.text = QStringLiteral("ignore-writes ") + arg;
    } else if (verb == QLatin1String("set")) {
        const device::Register *r = device::findRegister(words.value(1).toStdString());
        const std::optional<quint16> value = registerValue(words.value(2));
        if (args != 2 || !r || r->access != device::Access::ReadWrite || !value)
            return fail(QStringLiteral("usage: set NAME VALUE (see help for the names)"));
        if (const quint8 code = model_.write(r->address, *value))
            return fail(
                QStringLiteral("refused with exception %1").arg(code, 2, 10, QLatin1Char('0')));
        answer.text =
            QStringLiteral("%1 = %2%3")
                .arg(QString::fromStdString(r->name), words.value(2),
                     r->afterRestart ? QStringLiteral(" (takes effect at a restart)") : QString());
    } else if (verb == QLatin1String("quit") && args == 0) {
        answer.quit = true;
        answer.text = QStringLiteral("stopping");
    } else {
        return fail(
            QStringLiteral("unknown command '%1' (help lists the commands)").arg(line.trimmed()));
    }
    return answer;
}

} // namespace sim
