/*
 * Supplies the number and date formats in force on the calling thread. The process-wide value is
 * built once from the system locale on top of the invariant defaults, and a thread-local pointer
 * set by FormatOverride takes precedence over it. Each override holds its own settings and the
 * pointer it replaced, so overrides must end in reverse order of creation, on the thread that made
 * them.
 */
#include "FormatSettings.h"

#include <QLocale>

namespace vorn {

namespace {

thread_local const FormatSettings* tlsOverride = nullptr;

// The character between the first two fields of a date or time pattern ("dd.MM.yy" gives "."),
// or none.
QChar fieldSeparator(const QString& pattern)
{
    qsizetype i = 0;
    while (i < pattern.size() && !pattern.at(i).isLetter())
        ++i;
    while (i < pattern.size() && pattern.at(i).isLetter())
        ++i;
    // A quote or a space after the first field counts as no separator, so the caller keeps its
    // default.
    if (i < pattern.size() && pattern.at(i) != u'\'' && !pattern.at(i).isSpace())
        return pattern.at(i);
    return QChar();
}

FormatSettings fromSystemLocale()
{
    FormatSettings s = FormatSettings::invariant();
    const QLocale sys = QLocale::system();
    if (sys.language() == QLocale::C || sys.name() == QLatin1String("C"))
        return s;
    const QString dec = sys.decimalPoint();
    const QString grp = sys.groupSeparator();
    // The field holds one QChar, so an empty or longer locale text leaves the default.
    if (dec.size() == 1)
        s.decimalSeparator = dec.at(0);
    if (grp.size() == 1)
        s.thousandSeparator = grp.at(0);
    s.shortDateFormat = sys.dateFormat(QLocale::ShortFormat);
    s.longTimeFormat = sys.timeFormat(QLocale::LongFormat);
    if (const QChar sep = fieldSeparator(s.shortDateFormat); !sep.isNull())
        s.dateSeparator = sep;
    if (const QChar sep = fieldSeparator(sys.timeFormat(QLocale::ShortFormat)); !sep.isNull())
        s.timeSeparator = sep;
    s.timeAMString = sys.amText();
    s.timePMString = sys.pmText();
    return s;
}

} // namespace

FormatSettings FormatSettings::invariant()
{
    return FormatSettings{};
}

const FormatSettings& processFormatSettings()
{
    static const FormatSettings settings = fromSystemLocale();
    return settings;
}

const FormatSettings& formatSettings()
{
    return tlsOverride ? *tlsOverride : processFormatSettings();
}

FormatOverride::FormatOverride(QChar decimalSeparator, QChar thousandSeparator)
    : m_settings(formatSettings())
    , m_previous(tlsOverride)
{
    m_settings.decimalSeparator = decimalSeparator;
    m_settings.thousandSeparator = thousandSeparator;
    tlsOverride = &m_settings;
}

FormatOverride::~FormatOverride()
{
    tlsOverride = m_previous;
}

} // namespace vorn
