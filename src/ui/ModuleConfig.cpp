/*
 * Handles a module's configuration as a text profile: helpers build and parse the profile, and
 * ConfigDialog either saves the module's read-write registers, loads a profile and writes it, or
 * compares it with the module. Every job first resolves a target station in findStation, then runs
 * as a chain of steps. Each step hands one register access to the command channel as a closure,
 * and the closure's callback starts the next step. A QPointer taken in each closure ends the chain
 * once the dialog is gone. The steps collect their results in the dialog's fields (m_values,
 * m_failures, m_comparison) until conclude writes PASS or FAIL to the summary and the log.
 */
#include "ui/ModuleConfig.h"

#include "device/CommandTable.h"
#include "device/RegisterMap.h"
#include "production/Compare.h"
#include "production/LoneModule.h"
#include "ui/CommandChannel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVBoxLayout>

namespace moduleconfig {

QString headerLine(const QString &moduleId, const QString &dateTime, const QString &version)
{
    // A single line starting with ';', e.g. module 4711 gives "; TMX27K module 4711, saved <date
    // time> by tmx27k <version>".
    return QStringLiteral("; TMX27K module %1, saved %2 by tmx27k %3")
        .arg(moduleId, dateTime, version);
}

QString profileText(const QString &header,
                    const std::vector<std::pair<const device::Register *, std::uint16_t>> &values)
{
    // The header, then a "[registers]" line, then one "name = value" line per pair in the given
    // order; with no pairs only those two lines remain.
    QString text = header + QStringLiteral("\n[registers]\n");
    for (const auto &[r, word] : values)
        text += QString::fromStdString(r->name) + QStringLiteral(" = ") +
                QString::fromStdString(device::shownText(*r, word)) + QLatin1Char('\n');
    return text;
}

std::vector<const device::Register *> savedRegisters()
{
    std::vector<const device::Register *> list;
    // Keeps the order of device::registers() and leaves out every register that cannot be written,
    // since a profile could not restore it.
    for (const device::Register &r : device::registers())
        if (r.access == device::Access::ReadWrite)
            list.push_back(&r);
    return list;
}

QString loadProfile(const QString &path, production::Profile &profile)
{
    // Returns an empty string on success and otherwise a message; checks run in order: reading the
    // file, a NUL byte, UTF-8, then parsing with the value rules.
    std::string text;
    const std::string file = path.toStdString();
    if (const std::string error = production::readProfile(file, text, {}); !error.empty())
        return QString::fromStdString(error);
    // The parser takes bytes; a file that is not text would only give a puzzling line error.
    if (text.find('\0') != std::string::npos)
        return path + QCoreApplication::translate("ConfigDialog",
                                                  " holds binary data, not a profile: choose a "
                                                  "text file such as one that Save configuration "
                                                  "wrote");
    QStringDecoder utf8(QStringDecoder::Utf8);
    (void)QString(utf8(QByteArrayView(text.data(), qsizetype(text.size()))));
    if (utf8.hasError())
        return path + QCoreApplication::translate(
                          "ConfigDialog", " is not UTF-8 text: save it as UTF-8 and load it again");
    // The same rules as `tmx27k-cli apply` without --force: a value the register takes, and no
    // rate that a computer's serial port cannot use.
    production::ValueRules rules;
    // Unknown, read-only, unparsable and out-of-limit values each set why and give no word, and
    // the parser reports why.
    rules.encode = [](const std::string &name, const std::string &value,
                      std::string &why) -> std::optional<std::uint16_t> {
        const device::Register *r = device::findRegister(name);
        if (!r) {
            why = "unknown register '" + name + "'";
            return std::nullopt;
        }
        if (r->access != device::Access::ReadWrite) {
            why = name + " cannot be written from a profile";
            return std::nullopt;
        }
        const device::Encoded e = device::parseValue(*r, value);
        if (!e.ok()) {
            why = e.errorFor(r->name);
            return std::nullopt;
        }
        // What the module would refuse halfway through is refused here, before the first write,
        // so that a profile never leaves half a module programmed.
        if (!device::withinLimits(*r, e.word)) {
            why = name + " " + value + ": the module accepts " + device::limitsText(*r) +
                  " and refuses anything else";
            return std::nullopt;
        }
        return e.word;
    };
    rules.refuse = [](const std::string &name, std::uint16_t word) -> std::string {
        const device::Register *r = device::findRegister(name);
        // Only the baud-rate register is judged here; any other register, an unknown name or a
        // selectable rate gives an empty string, which accepts the value.
        if (!r || r->address != device::reg::BaudRate || device::selectable(*r, word))
            return {};
        // The word is a position, so it is converted to bit/s for the message.
        const std::string baud = std::to_string(device::baudForPosition(word));
        return "baud " + baud + ": this computer's serial ports cannot use " + baud +
               " bit/s, so the module could not be reached after a restart";
    };
    return QString::fromStdString(production::parseProfile(text, file, rules, profile));
}

} // namespace moduleconfig

namespace {

QString notOpen()
{
    // Used wherever the channel hands a null engine, which stands for a closed port.
    return QCoreApplication::translate("ConfigDialog",
                                       "the port is not open (open it in the port panel)");
}

} // namespace

ConfigDialog::ConfigDialog(Job job, const QString &path, quint8 station, CommandChannel &channel,
                           QWidget *parent)
    : QDialog(parent), m_job(job), m_path(path), m_station(station), m_channel(channel)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("ConfigDialog"));
    const QString titles[] = {tr("Save configuration"), tr("Load configuration"),
                              tr("Compare with file")};
    // Indexed by the job's value, so the titles must stay in the enum's order: Save, Load,
    // Compare.
    setWindowTitle(titles[int(job)]);
    auto *layout = new QVBoxLayout(this);
    auto *file = new QLabel(tr("File: %1    Station: %2").arg(path).arg(station), this);
    file->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(file);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("log"));
    m_log->setReadOnly(true);
    m_log->setAccessibleName(tr("Results"));
    m_log->setMinimumSize(560, 300);
    layout->addWidget(m_log);
    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    QFont bold = m_summary->font();
    bold.setBold(true);
    m_summary->setFont(bold);
    layout->addWidget(m_summary);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Only a load waits for the user: Write stays disabled until start() has listed the values,
    // and a press disables it again so no second write chain can start.
    if (job == Job::Load) {
        m_write = buttons->addButton(tr("&Write"), QDialogButtonBox::AcceptRole);
        m_write->setObjectName(QStringLiteral("write"));
        m_write->setEnabled(false);
        connect(m_write, &QPushButton::clicked, this, [this] {
            m_write->setEnabled(false);
            findStation(
                [this] {
                    say(tr("Writing to station %1...").arg(m_target));
                    writeStep(0);
                },
                tr("; nothing was written"));
        });
    }
    // Close closes the dialog, and WA_DeleteOnClose then deletes it, so pending closures find
    // their guard null and do nothing.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);
    // Runs last so that every widget the job writes to already exists.
    start();
}

void ConfigDialog::say(const QString &line)
{
    m_log->appendPlainText(line);
}

void ConfigDialog::conclude(bool pass, const QString &line)
{
    // m_result keeps the bare verdict; the summary and the log both get "PASS: …" or "FAIL: …".
    m_result = pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    m_summary->setText(m_result + QStringLiteral(": ") + line);
    say(m_summary->text());
}

void ConfigDialog::read(const device::Register &r, WordDone then)
{
    // The register is captured by reference and must outlive the access; then gets the word with
    // an empty reason or no word with a reason, and is not called at all once the dialog is gone.
    m_channel.run(
        [self = QPointer(this), &r, then = std::move(then)](transport::ModbusMaster *engine) {
            // A dialog closed halfway stops its job.
            if (!self)
                return;
            if (!engine)
                return then(std::nullopt, notOpen());
            const transport::Reply reply = engine->readRegister(self->m_target, r.address);
            if (reply.ok())
                then(reply.value(), {});
            else
                then(std::nullopt, QString::fromStdString(reply.describe()));
        });
}

void ConfigDialog::write(const device::Register &r, std::uint16_t word, WordDone then)
{
    m_channel.run(
        [self = QPointer(this), &r, word, then = std::move(then)](transport::ModbusMaster *engine) {
            if (!self)
                return;
            if (!engine)
                return then(std::nullopt, notOpen());
            // The engine checks that the module echoed the request.
            const transport::Reply reply = engine->writeRegister(self->m_target, r.address, word);
            if (reply.ok())
                then(word, {});
            else
                then(std::nullopt, QString::fromStdString(reply.describe()));
        });
}

void ConfigDialog::findStation(std::function<void()> then, const QString &nothingDone)
{
    // Any other station is taken as it is and then runs at once, without using the channel.
    if (m_station != device::kBroadcastStation) {
        m_target = m_station;
        return then();
    }
    // Station 0 reaches every module on the line: the job goes to the station of the one module
    // that answers there, and nowhere when several or none do. Nothing is ever broadcast.
    say(tr("Station 0: looking for the one module on the line..."));
    // For example ADDR 0 with a single module at station 5 sets the target to 5; every failure
    // appends nothingDone to its line.
    m_channel.run([self = QPointer(this), then = std::move(then),
                   nothingDone](transport::ModbusMaster *engine) {
        if (!self)
            return;
        if (!engine)
            return self->conclude(false, notOpen() + nothingDone);
        const production::LoneModule lone =
            production::findLoneModule({engine, self->m_channel.engineLibrary(), nullptr});
        switch (lone.found) {
        case production::LoneModule::Found::One:
            self->m_target = lone.station;
            self->say(tr("The module at station %1 answers station 0 alone; the job goes to "
                         "station %1.")
                          .arg(lone.station));
            return then();
        case production::LoneModule::Found::Several:
            return self->conclude(false, tr("more than one module answers station 0: set ADDR "
                                            "to the module's station") +
                                             nothingDone);
        case production::LoneModule::Found::None:
            return self->conclude(false, tr("no module answers station 0") + nothingDone);
        case production::LoneModule::Found::Failed:
            return self->conclude(false,
                                  QString::fromStdString(lone.reply.describe()) + nothingDone);
        }
    });
}

void ConfigDialog::start()
{
    // A save reads the module's id first for the header line; a failed read ends with FAIL before
    // any file is written.
    if (m_job == Job::Save) {
        findStation(
            [this] {
                say(tr("Reading the module at station %1...").arg(m_target));
                const device::Register *id = device::findRegister(device::reg::RandomId);
                read(*id, [this](std::optional<std::uint16_t> word, const QString &reason) {
                    if (!word)
                        return conclude(false, tr("id: %1; nothing was saved").arg(reason));
                    m_moduleId = QString::number(*word);
                    say(tr("id = %1").arg(m_moduleId));
                    saveStep(0);
                });
            },
            tr("; nothing was saved"));
        return;
    }
    // A load or compare parses the file before touching the module, so a bad file ends the job
    // with no module access.
    if (const QString error = moduleconfig::loadProfile(m_path, m_profile); !error.isEmpty()) {
        m_summary->setText(error);
        return conclude(false, error + tr("; nothing was written to the module"));
    }
    if (m_job == Job::Compare) {
        return findStation(
            [this] {
                say(tr("Reading the module at station %1...").arg(m_target));
                compareStep(0);
            },
            tr("; nothing was compared"));
    }
    // A load stops here and goes on only when Write is pressed.
    say(tr("Press Write to write these values to station %1, in this order:").arg(m_station));
    for (const production::Entry &e : m_profile.entries)
        say(tr("  %1 = %2")
                .arg(QString::fromStdString(e.reg->name), QString::fromStdString(e.text)));
    if (m_profile.restart)
        say(tr("The profile asks for a restart: press Restart in the window when "
               "the values are in (new line settings take effect then)."));
    m_write->setEnabled(true);
    m_write->setFocus();
}

void ConfigDialog::saveStep(std::size_t i)
{
    // Rebuilt at each step in the same order; the index walks it, so with n registers steps 0 to
    // n−1 read and step n writes the file through QSaveFile.
    const auto list = moduleconfig::savedRegisters();
    if (i == list.size()) {
        const QString header = moduleconfig::headerLine(
            m_moduleId,
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
            QStringLiteral(TMX_VERSION));
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(moduleconfig::profileText(header, m_values).toUtf8()) < 0 || !file.commit())
            return conclude(false, tr("cannot write %1: %2").arg(m_path, file.errorString()));
        return conclude(true, tr("%1 values saved to %2").arg(m_values.size()).arg(m_path));
    }
    const device::Register &r = *list[i];
    // The first failed read ends the save, and no file is written.
    read(r, [this, i, &r](std::optional<std::uint16_t> word, const QString &reason) {
        if (!word)
            return conclude(
                false, tr("%1: %2; nothing was saved").arg(QString::fromStdString(r.name), reason));
        m_values.emplace_back(&r, *word);
        say(tr("%1 = %2").arg(QString::fromStdString(r.name),
                              QString::fromStdString(device::shownText(r, *word))));
        saveStep(i + 1);
    });
}

void ConfigDialog::writeStep(std::size_t i)
{
    if (i == m_profile.entries.size()) {
        say(tr("Reading back..."));
        return verifyStep(0);
    }
    const production::Entry &e = m_profile.entries[i];
    // The first failed write ends the chain, so the later entries stay unwritten and no read-back
    // runs.
    write(*e.reg, e.word, [this, i, &e](std::optional<std::uint16_t> word, const QString &reason) {
        const QString name = QString::fromStdString(e.reg->name);
        if (!word)
            return conclude(false, tr("write %1 %2: %3; the values after it were not "
                                      "written")
                                       .arg(name, QString::fromStdString(e.text), reason));
        say(tr("%1 = %2: written").arg(name, QString::fromStdString(e.text)));
        writeStep(i + 1);
    });
}

void ConfigDialog::verifyStep(std::size_t i)
{
    // With 3 entries of which one reads back differently, the verdict is "1 of 3 values did not
    // read back" and FAIL.
    if (i == m_profile.entries.size())
        return m_failures == 0
                   ? conclude(true,
                              tr("%1 values written and read back").arg(m_profile.entries.size()))
                   : conclude(false, tr("%1 of %2 values did not read back")
                                         .arg(m_failures)
                                         .arg(m_profile.entries.size()));
    production::Entry &e = m_profile.entries[i];
    // Every entry is read even after a failure; a failed read and a differing value each add one
    // to m_failures, and the entry's shown text is replaced by what the module holds.
    read(*e.reg, [this, i, &e](std::optional<std::uint16_t> word, const QString &reason) {
        const QString name = QString::fromStdString(e.reg->name);
        if (!word) {
            ++m_failures;
            say(tr("%1: read back: %2  FAIL").arg(name, reason));
        } else {
            e.shown = device::shownText(*e.reg, *word);
            const bool same = *word == e.word;
            m_failures += same ? 0 : 1;
            say(tr("%1: read back %2, expected %3  %4")
                    .arg(name, QString::fromStdString(e.shown), QString::fromStdString(e.text),
                         same ? tr("OK") : tr("FAIL")));
        }
        verifyStep(i + 1);
    });
}

void ConfigDialog::compareStep(std::size_t i)
{
    // The command line's comparison, a register a step: production::addReading judges each
    // value and ends the comparison at a read that fails, as `tmx27k-cli compare` does.
    const std::vector<production::Entry> &entries = m_profile.entries;
    // The verdict comes from the comparison collected so far; only a full match passes.
    if (i == entries.size())
        return m_comparison.match() ? conclude(true, tr("the module holds every value of the file"))
                                    : conclude(false, tr("%1 of %2 values differ")
                                                          .arg(m_comparison.differing())
                                                          .arg(entries.size()));
    // The closure finds its entry through the guarded pointer, since the dialog may be gone by the
    // time it runs.
    m_channel.run([self = QPointer(this), i](transport::ModbusMaster *engine) {
        if (!self)
            return;
        const production::Entry &e = self->m_profile.entries[i];
        const QString name = QString::fromStdString(e.reg->name);
        if (!engine)
            return self->conclude(false, tr("%1: %2").arg(name, notOpen()));
        // addReading returns false when the read fails, which ends the comparison with that read's
        // failure; otherwise the judged value is appended to the comparison, and the next lines
        // print it.
        if (!production::addReading(self->m_comparison, e,
                                    engine->readRegister(self->m_target, e.reg->address)))
            return self->conclude(
                false, tr("%1: %2").arg(
                           name, QString::fromStdString(self->m_comparison.failure.describe())));
        const production::ValueComparison &v = self->m_comparison.values.back();
        const QString shown = QString::fromStdString(v.moduleText);
        self->say(v.same() ? tr("%1: %2  same").arg(name, shown)
                           : tr("%1: module %2, file %3  DIFFERS")
                                 .arg(name, shown, QString::fromStdString(v.profileText)));
        self->compareStep(i + 1);
    });
}
