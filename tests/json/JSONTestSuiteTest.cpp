#include "JSONTestScript.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// Files of the suite where this reader knowingly differs from strict JSON.
// Accepted although the suite rejects them:
const QSet<QString> kLenientAccepts = {
    // keywords are read in any letter case
    QStringLiteral("n_structure_capitalized_True.json"),
    // form feed counts as whitespace
    QStringLiteral("n_structure_whitespace_formfeed.json"),
    // control characters inside texts are taken as they stand (the writer writes U+0001 raw too)
    QStringLiteral("n_string_unescaped_ctrl_char.json"),
    QStringLiteral("n_string_unescaped_newline.json"),
    QStringLiteral("n_string_unescaped_tab.json"),
};

// The reader's own exceptions and the texts of its unescaper.
bool isReaderError(const QString& described)
{
    static const QStringList prefixes = {
        QStringLiteral("EInvalidStateException: "), QStringLiteral("EUnterminatedArray: "),
        QStringLiteral("EUnterminatedObject: "), QStringLiteral("ENameExpected: "),
        QStringLiteral("EColonExpected: "), QStringLiteral("EMultipleRootNotAllowed: "),
        QStringLiteral("EExpectedValue: "), QStringLiteral("EObjectOrArrayExpected: "),
        QStringLiteral("ETooManyDepthLevels: "), QStringLiteral("EEndOfInputReached: "),
        QStringLiteral("Exception: Unexpected end of string"), QStringLiteral("Exception: Invalid code at position "),
    };
    for (const QString& p : prefixes)
        if (described.startsWith(p))
            return true;
    return false;
}

bool isError(const QString& walked)
{
    const qsizetype colon = walked.indexOf(QStringLiteral(": "));
    return colon > 0 && !walked.left(colon).contains(u' ') && !walked.startsWith(u'[') && !walked.startsWith(u'{');
}

} // namespace

TEST(JSONTestSuite, EveryFileIsReadOrRejectedCleanly)
{
    const QDir dir(test::testDataDir() + QStringLiteral("/jsontestsuite/test_parsing"));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 300) << dir.path().toStdString();
    int accepted = 0;
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray data = f.readAll();
        // The walk reads every token to the end, or stops at the first error.
        const QString walked = test::walkReader(data);
        const bool failed = isError(walked);
        SCOPED_TRACE(name.toStdString() + " -> " + walked.left(120).toStdString());
        if (failed) {
            EXPECT_TRUE(isReaderError(walked));
        }
        if (name.startsWith(u"n_")) {
            EXPECT_EQ(failed, !kLenientAccepts.contains(name));
        } else if (name.startsWith(u"y_")) {
            const QByteArray trimmed = data.trimmed();
            const bool structuredRoot = trimmed.startsWith('[') || trimmed.startsWith('{');
            if (structuredRoot)
                EXPECT_FALSE(failed);
            else
                EXPECT_EQ(walked, QStringLiteral("EObjectOrArrayExpected: Object or array expected as top-level value"));
        }
        accepted += failed ? 0 : 1;
        // Numbers taken as doubles too: the same outcome, except numbers no double holds.
        const QString typed = test::walkReader(data, true);
        if (isError(typed) && !failed) {
            EXPECT_TRUE(typed.startsWith(QStringLiteral("EConvertError: "))) << typed.toStdString();
            EXPECT_FALSE(name.startsWith(u"y_"));
        } else {
            EXPECT_EQ(isError(typed), failed);
        }
    }
    EXPECT_GT(accepted, 0);
}
