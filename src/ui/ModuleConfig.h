#pragma once

// Saving a module's configuration as a profile, loading a profile into a module and comparing
// the two, on the transaction engine lent the window's port by the command channel: one request
// at a time between the buttons' requests, each frame in the monitor as the buttons show theirs.
// Profiles are read, checked against the register table and put in their safe write order by the
// production library, the same code as `tmx27k-cli apply`. At station 0 the job first finds the
// one module on the line (production::findLoneModule, as the command line does) and goes to its
// station; with several or none on the line it sends nothing further.

#include "production/Compare.h"
#include "production/Profile.h"

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CommandChannel;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace moduleconfig {

// The profile's first line: "; TMX27K module 4660, saved 2026-12-14 10:30:00 by tmx27k 1.0.0".
QString headerLine(const QString &moduleId, const QString &dateTime, const QString &version);
// The whole profile: header, [registers] and one line a value, in table order.
QString profileText(const QString &header,
                    const std::vector<std::pair<const device::Register *, std::uint16_t>> &values);
// Reads and checks a profile as `apply` does, and also refuses what is not UTF-8 text. Returns
// the error (with the line number where there is one), empty on success.
QString loadProfile(const QString &path, production::Profile &profile);
// The registers a saved configuration holds: every one that can be read and written.
std::vector<const device::Register *> savedRegisters();

} // namespace moduleconfig

// A dialog that runs one of the three jobs and shows each register's result. Load shows what
// it will write first and writes when "Write" is pressed.
class ConfigDialog : public QDialog
{
    Q_OBJECT

public:
    enum class Job
    {
        Save,
        Load,
        Compare
    };
    ConfigDialog(Job job, const QString &path, quint8 station, CommandChannel &channel,
                 QWidget *parent = nullptr);

    // "PASS", "FAIL" or empty while running.
    QString result() const { return m_result; }
    QPlainTextEdit *log() const { return m_log; }
    QPushButton *writeButton() const { return m_write; }

private:
    using WordDone = std::function<void(std::optional<std::uint16_t> word, const QString &why)>;
    void say(const QString &line);
    void conclude(bool pass, const QString &line);
    void read(const device::Register &r, WordDone then);
    void write(const device::Register &r, std::uint16_t word, WordDone then);
    void saveStep(std::size_t i);
    void writeStep(std::size_t i);
    void verifyStep(std::size_t i);
    void compareStep(std::size_t i);
    void start();
    // Sets m_target: ADDR as typed, or for station 0 the station of the one module that answers
    // there; otherwise concludes FAIL with the reason followed by `nothingDone`.
    void findStation(std::function<void()> then, const QString &nothingDone);

    Job m_job;
    QString m_path;
    quint8 m_station;
    quint8 m_target = 0;
    CommandChannel &m_channel;
    QPlainTextEdit *m_log = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_write = nullptr;
    QString m_result;
    production::Profile m_profile;
    QString m_moduleId;
    std::vector<std::pair<const device::Register *, std::uint16_t>> m_values;
    int m_failures = 0;
    production::Comparison m_comparison;
};
