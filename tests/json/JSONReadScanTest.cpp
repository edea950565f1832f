// The reader's block scans (closing quote, plain texts and names, whitespace, surrogates, numbers
// kept from their scan) against plain reference code, at every offset of their blocks.
#include "JSONTestScript.h"

#include "core/FormatSettings.h"
#include "json/JSONReadFastPaths.h"
#include "json/VornJSONReader.h"

#include <charconv>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

using namespace vorn;

namespace {

// The end of a quoted text from i on, byte by byte, and what comes before it.
qsizetype referenceClosingQuote(const QByteArray& d, qsizetype i, bool& escape, bool& high)
{
    for (; i < d.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(d[i]);
        if (c == '"')
            return i;
        high |= c >= 0x80;
        if (c == '\\') {
            escape = true;
            if (++i < d.size())
                high |= static_cast<unsigned char>(d[i]) >= 0x80;
        }
    }
    return d.size();
}

// JSON escapes replaced, other bytes read as UTF-8.
QString referenceUnescape(const QByteArray& raw)
{
    QByteArray bytes;
    QString out;
    const auto flush = [&] {
        out += QString::fromUtf8(bytes);
        bytes.clear();
    };
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            bytes += raw[i];
            continue;
        }
        flush();
        const char e = raw[++i];
        switch (e) {
        case 'b': out += u'\b'; break;
        case 'f': out += u'\f'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u': out += QChar(char16_t(raw.mid(i + 1, 4).toUInt(nullptr, 16))); i += 4; break;
        default: out += QLatin1Char(e); break;
        }
    }
    flush();
    return out;
}

// Pieces a text can hold, each put at every offset of a block.
const QByteArray kPieces[] = {"\\\"", "\\\\", "\\n", "\\u00E9", "\\/", "\xC3\xA9", "\x01", "\x7F", "'",
                              "\\b\\f\\r\\t", "\\\"\\\\\\/"};

// Texts with one piece at 0..63, after and before plain runs that end and start anywhere in a block.
template <class F>
void forEachText(F&& f)
{
    for (const QByteArray& piece : kPieces)
        for (int at = 0; at < 64; ++at)
            for (int tail : {0, 1, 14, 15, 16, 17, 40})
                f(QByteArray(at, 'x') + piece + QByteArray(tail, 'y'));
}

} // namespace

TEST(JSONReadScan, ClosingQuoteAtEveryOffset)
{
    int mismatches = 0;
    const auto check = [&](const QByteArray& d, qsizetype from) {
        bool escape = false, high = false, wantEscape = false, wantHigh = false;
        const qsizetype got = jsonfast::findClosingQuote(d.constData(), from, d.size(), escape, high);
        const qsizetype want = referenceClosingQuote(d, from, wantEscape, wantHigh);
        if ((got != want || escape != wantEscape || high != wantHigh) && ++mismatches < 5)
            ADD_FAILURE() << d.toStdString() << " from " << from << ": " << got << " want " << want;
    };
    forEachText([&](const QByteArray& body) {
        for (int pad = 0; pad < 16; ++pad) {
            const QByteArray text = QByteArray(pad, ' ') + body;
            check(text + "\"]", pad);      // closed
            check(text, pad);              // the input ends inside the text
            check(text + "\\", pad);       // ... right after a backslash
            check(text + "\\\"\"]", pad);  // an escaped quote, then the end
        }
    });
    // Runs of backslashes: a quote after an odd run is taken, after an even one it ends the text.
    for (int run = 0; run < 40; ++run)
        for (int at = 0; at < 20; ++at)
            check(QByteArray(at, 'x') + QByteArray(run, '\\') + "\"z\"", 0);
    EXPECT_EQ(mismatches, 0);
}

TEST(JSONReadScan, TextsAndNamesReadWholeAtEveryOffset)
{
    int mismatches = 0;
    const auto fail = [&mismatches](const QByteArray& json, const QString& got, const QString& want) {
        if (++mismatches < 5)
            ADD_FAILURE() << json.toStdString() << ": " << got.toStdString() << " want " << want.toStdString();
    };
    forEachText([&](const QByteArray& body) {
        for (int pad : {0, 1, 7, 15}) {
            const QString want = referenceUnescape(body);
            const QByteArray array = "[" + QByteArray(pad, ' ') + "\"" + body + "\",7]";
            {
                VornJSONReader r(array);
                r.ReadBeginArray();
                const QString got = r.ReadString();
                if (got != want || r.ReadInteger() != 7)
                    fail(array, got, want);
            }
            // Into buffers with no room, little room, and room for every text here.
            for (qsizetype room : {0, 16, 32, 200}) {
                QString buffer;
                buffer.reserve(room);
                VornJSONReader r(array);
                r.ReadBeginArray();
                r.ReadString(buffer);
                if (buffer != want || buffer.constData()[buffer.size()] != u'\0' || r.ReadInteger() != 7)
                    fail(array, buffer, want);
            }
            {
                VornJSONReader r(array);
                r.ReadBeginArray();
                r.SkipValue();
                if (r.ReadInteger() != 7)
                    fail(array, QStringLiteral("skip"), want);
            }
            // A name stands as it is between its quotes.
            const QString name = QString::fromUtf8(body);
            const QByteArray object = "{" + QByteArray(pad, ' ') + "\"" + body + "\":7,\"" + body + "\":8}";
            VornJSONReader r(object);
            r.ReadBeginObject();
            r.Peek();
            if (r.PeekName() != name)
                fail(object, r.PeekName(), name);
            if (r.ReadNameRef() != name || r.ReadInteger() != 7)
                fail(object, r.fDeferredName, name);
            if (r.ReadName() != name || r.ReadInteger() != 8)
                fail(object, r.fDeferredName, name);
            r.ReadEndObject();
        }
    });
    EXPECT_EQ(mismatches, 0);
}

TEST(JSONReadScan, ATextThatEndsTheInputIsReadToTheEnd)
{
    // The input ends inside the text, in the first block, on its edge or in the second.
    for (int length = 0; length < 40; ++length) {
        const QByteArray body(length, 'q');
        VornJSONReader r("[\"" + body);
        r.ReadBeginArray();
        EXPECT_EQ(r.ReadString(), QString::fromLatin1(body)) << length;
        EXPECT_ANY_THROW(r.ReadEndArray()) << length;
    }
}

TEST(JSONReadScan, PlainTextsTakenIntoRoomOnly)
{
    // takePlain writes only inside the text's own room and leaves shared texts alone.
    const QByteArray input = QByteArray(70, 'p') + "\"" + QByteArray(16, ' ');
    for (qsizetype length = 0; length <= 70; ++length) {
        for (qsizetype room : {0, 8, 16, 31, 32, 64, 100}) {
            QString text;
            text.reserve(room);
            const QString before = text;
            qsizetype len = -1;
            const qsizetype from = 70 - length;
            const bool taken = jsonfast::takePlain(input.constData(), from, input.size(), text, len);
            if (!taken)
                continue;
            EXPECT_EQ(len, length);
            EXPECT_EQ(text, QString(length, u'p'));
            EXPECT_EQ(text.constData()[len], u'\0');
        }
        QString shared(80, u'a');
        const QString copy = shared;
        qsizetype len = -1;
        EXPECT_FALSE(jsonfast::takePlain(input.constData(), 70 - length, input.size(), shared, len));
        EXPECT_EQ(shared, QString(80, u'a'));
        EXPECT_EQ(copy, QString(80, u'a'));
    }
}

TEST(JSONReadScan, WhitespaceSurrogatesAndPlainTextAtEveryOffset)
{
    // Units next to the ones looked for (and with the same low byte, or negative as 16-bit numbers)
    // must not be taken for them.
    const char16_t units[] = {u' ', u'\t', u'\n', 0x0B, u'\f', u'\r', 0x08, 0x0E, 0x1F, 0x21, 0x120, 0x109, 0x2009,
                              0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD7FF, 0xE000, 0x00D8, 0xF800, u'"', u'\\', u'/',
                              0x7E, 0x7F, 0x80, 0x122, 0x15C, 0x12F, 0x8020, 0xFFFF, 0x00};
    for (char16_t u : units) {
        const bool white = u == u' ' || (u >= u'\t' && u <= u'\r');
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        const bool plain = u >= 0x20 && u <= 0x7E && u != u'"' && u != u'\\' && u != u'/';
        for (int length = 1; length <= 40; ++length) {
            for (int at = 0; at < length; ++at) {
                std::u16string text(size_t(length), u'a');
                text[size_t(at)] = u;
                EXPECT_EQ(jsonfast::findWhitespace(text.data(), length), white ? at : length) << int(u) << " " << at;
                EXPECT_EQ(jsonfast::anySurrogate(text.data(), length), surrogate) << int(u) << " " << at;
                EXPECT_EQ(jsonfast::plainJsonText(text.data(), length), plain) << int(u) << " " << at;
            }
        }
    }
}

TEST(JSONReadScan, DoublesKeptFromTheirScanAtTheLimits)
{
    // Around 19 significant digits, 2^53, powers of ten of +-22, leading zeros, long exponents,
    // and an integer part that wraps 64 bits to zero.
    const char* const numbers[] = {
        "0.5", "-0.0", "0.000000000000000000001", "0.0000000000000000000001234567890123456789",
        "1234567890123456789.5", "123456789012345678.9", "12345678901234567890.5", "18446744073709551616.5",
        "36893488147419103232.25", "9007199254740992.0", "9007199254740993.0", "9007199254740992e-22",
        "1.5e22", "1.5e23", "15e21", "1e-22", "1e-23", "1e0000000000000000000022", "1e+0", "-1E-0",
        "7.0e-1000000", "1.0e1000", "123.456e-5", "0.1e1", "99999999999999999999e-3"};
    for (const char* n : numbers) {
        for (const char sep : {'.', ','}) {
            FormatOverride format(QChar(QLatin1Char(sep)), QChar(u' '));
            VornJSONReader r("[" + QByteArray(n) + "]");
            r.ReadBeginArray();
            double want = 0;
            std::from_chars(n, n + std::strlen(n), want);
            try {
                const double got = r.ReadDouble();
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << n << " " << got << " " << want;
                EXPECT_TRUE(sep == '.' || !std::strchr(n, '.')) << n << " read with a comma separator";
            } catch (const std::exception&) {
                // Only a text with "." under a comma separator, or one too large, is no number.
                EXPECT_TRUE((sep == ',' && std::strchr(n, '.')) || std::string(n) == "1.0e1000") << n;
            }
        }
    }
}

TEST(JSONReadScan, DigitRunsOfEveryLengthBeforeEveryByte)
{
    // Runs of 0..20 digits ended by each byte value (or by the end of the input), read eight at a
    // time where eight bytes are left: the same end and value as digit by digit.
    int mismatches = 0;
    for (int length = 0; length <= 20; ++length) {
        for (int stop = -1; stop < 256; ++stop) {
            QByteArray text;
            for (int i = 0; i < length; ++i)
                text += char('0' + (i * 7 + length) % 10);
            if (stop >= 0)
                text += char(stop);
            text += QByteArray(stop >= 0 ? 9 : 0, 'x');
            std::uint64_t want = 0;
            qsizetype wantEnd = 0;
            while (wantEnd < text.size() && text[wantEnd] >= '0' && text[wantEnd] <= '9')
                want = want * 10 + unsigned(text[wantEnd++] - '0');
            std::uint64_t got = 0;
            const qsizetype end = jsonfast::readDigits(text.constData(), 0, text.size(), got);
            if ((end != wantEnd || got != want) && ++mismatches < 5)
                ADD_FAILURE() << length << " digits before " << stop << ": " << got << " at " << end;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Doubles whose integer and fraction parts end anywhere in an eight-byte run.
    for (int intLength = 1; intLength <= 20; ++intLength) {
        for (int fracLength = 0; fracLength <= 20; ++fracLength) {
            const std::string digits = std::string(1, char('1' + intLength % 9)) + std::string(size_t(intLength - 1), '3');
            const std::string fraction(size_t(fracLength), '7');
            const std::string n = fracLength > 0 ? digits + "." + fraction : digits;
            // Also with zeros before the first significant digit of the fraction.
            const std::string small = "0." + std::string(size_t(fracLength), '0') + digits;
            for (const std::string& text : {n, "-" + n, small}) {
                VornJSONReader r(QByteArray("[") + text.c_str() + "]");
                r.ReadBeginArray();
                double want = 0;
                std::from_chars(text.data(), text.data() + text.size(), want);
                const double got = r.ReadDouble();
                EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text;
            }
        }
    }
}

TEST(JSONReadScan, BadEscapesFailAlikeIntoARoomyBuffer)
{
    // A bad escape anywhere in a block: the same error as ReadString, and the text stays pending.
    for (const QByteArray& bad : {QByteArray("\\u12G4"), QByteArray("\\uZ"), QByteArray("\\q"), QByteArray("\\")}) {
        for (int at = 0; at < 40; ++at) {
            const bool atEnd = bad == "\\";
            const QByteArray json = "[\"" + QByteArray(at, 'a') + "\\n" + bad + (atEnd ? "\"]" : "bc\",1]");
            const auto message = [&json](bool intoBuffer) {
                VornJSONReader r(json);
                r.ReadBeginArray();
                QString buffer;
                buffer.reserve(200);
                try {
                    if (intoBuffer)
                        r.ReadString(buffer);
                    else
                        buffer = r.ReadString();
                } catch (const std::exception&) {
                    EXPECT_EQ(r.Peek(), jstoText);
                    return vorn::test::describeCurrentException();
                }
                return QStringLiteral("no error: ") + buffer;
            };
            EXPECT_EQ(message(true), message(false)) << json.toStdString();
        }
    }
}
