#pragma once

#include <QChar>
#include <QString>

namespace vorn {

// Number and date formatting settings. One process-wide value, read once from the system locale
// (en-US defaults under the C/POSIX locale); a thread may override the separators for a while.
struct FormatSettings {
    QChar decimalSeparator = u'.';
    QChar thousandSeparator = u',';
    QChar dateSeparator = u'/';
    QChar timeSeparator = u':';
    QString shortDateFormat = QStringLiteral("M/d/yyyy");
    QString longTimeFormat = QStringLiteral("h:mm:ss AMPM");
    QString timeAMString = QStringLiteral("AM");
    QString timePMString = QStringLiteral("PM");

    // en-US defaults.
    static FormatSettings invariant();
};

// The settings in force on this thread: the thread's override if one is active, else the process's.
const FormatSettings& formatSettings();

// The process-wide settings, read from the system locale on first use.
const FormatSettings& processFormatSettings();

// Sets the decimal and thousands separators for the calling thread until destroyed; nests.
class FormatOverride {
public:
    FormatOverride(QChar decimalSeparator, QChar thousandSeparator);
    ~FormatOverride();
    FormatOverride(const FormatOverride&) = delete;
    FormatOverride& operator=(const FormatOverride&) = delete;

private:
    FormatSettings m_settings;
    const FormatSettings* m_previous;
};

} // namespace vorn
