#include "core/FormatSettings.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// The process's settings are read once, so each locale is tried in a fresh process of this
// program, which takes its system locale from VORN_TEST_SYSTEM_LOCALE before Qt reads it.
void vornBeforeTestApplication()
{
    if (const char* locale = std::getenv("VORN_TEST_SYSTEM_LOCALE"))
        setenv("LC_ALL", locale, 1);
}

namespace {

// Every field in brackets, in the order of the struct.
std::string described(const vorn::FormatSettings& s)
{
    return QStringLiteral("[%1][%2][%3][%4][%5][%6][%7][%8]")
        .arg(QString(s.decimalSeparator), QString(s.thousandSeparator), QString(s.dateSeparator),
             QString(s.timeSeparator), s.shortDateFormat, s.longTimeFormat, s.timeAMString, s.timePMString)
        .toStdString();
}

} // namespace

TEST(FormatSettings, ReadFromTheSystemLocale)
{
    struct Case {
        const char* locale;
        const char* settings;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "[,][.][.][:][dd.MM.yy][HH:mm:ss t][AM][PM]"},
        // A blank after the first field ("HH 'h' mm") is no separator: the default stays.
        {"fr_CA.UTF-8", "[,][\u00A0][-][:][yyyy-MM-dd][HH 'h' mm 'min' ss 's' t][a.m.][p.m.]"},
        {"C.UTF-8", "[.][,][/][:][M/d/yyyy][h:mm:ss AMPM][AM][PM]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        setenv("VORN_TEST_SYSTEM_LOCALE", c.locale, 1);
        expectInAFreshProcess([] { return described(vorn::processFormatSettings()); }, c.settings);
        unsetenv("VORN_TEST_SYSTEM_LOCALE");
    }
}
