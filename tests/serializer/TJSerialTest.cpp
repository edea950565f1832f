// The settings-file facade: files, compaction, download.

#include "WireLogCapture.h"
#include "SerialModel.h"

#include "serializer/TJSerial.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vorn;
using namespace serialtest;

namespace {

// A file that can't be opened gives a marker text, so it can't be mistaken for an empty file in a
// comparison.
QByteArray readAll(const QString& fn)
{
    QFile f(fn);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Replaces any earlier content, and the file is closed on return, so the next read sees all the
// bytes. A failed ASSERT_TRUE ends just this helper; the calling test carries on.
void writeAll(const QString& fn, const QByteArray& bytes)
{
    QFile f(fn);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(TJSerial, Compact)
{
    // Blanks go outside string literals and stay inside them, as in "a b". A quote that starts no
    // valid literal is copied as a plain character, and then the blanks after it go too: "open
    // ended loses both of its blanks.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"{ \"a b\" : [ 1 ,\r\n\t2 ] }", R"({"a b":[1,2]})"},
        {R"({"s":"x \"y\" \\ z\n"})", R"({"s":"x \"y\" \\ z\n"})"},
        {"{\"a\" \v: \f1}", R"({"a":1})"},
        {"\"open  ended", "\"openended"},          // no closing quote: not a literal
        {"\"a\\\nb\"  x", "\"a\\b\"x"},            // a backslash before a line feed: no literal
        {"  ", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TJSerial::Compact(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TJSerial, CompactIsLinear)
{
    // A literal of a mebibyte with escapes and blanks inside, and deep nesting.
    QString literal = QStringLiteral("\"");
    // Each piece is 8 characters long, and 131072 of them make 1048576. The escaped quote and the
    // double backslash check that neither ends the literal early.
    for (int i = 0; i < (1 << 20) / 8; ++i)
        literal += QStringLiteral("ab \\\" \\\\");
    literal += u'"';
    const QString text = QStringLiteral("[ ") + literal + QStringLiteral(" ]");
    EXPECT_EQ(TJSerial::Compact(text), u'[' + literal + u']');

    QString nested;
    // At 100000 levels, a compaction that called itself for each bracket could run out of stack.
    for (int i = 0; i < 100000; ++i)
        nested += QStringLiteral("[ ");
    for (int i = 0; i < 100000; ++i)
        nested += QStringLiteral(" ]");
    EXPECT_EQ(TJSerial::Compact(nested), QString(100000, u'[') + QString(100000, u']'));

    // Many quotes that open no literal.
    const QString quotes = QString(200000, u'"').left(199999) + QStringLiteral("\\");
    EXPECT_EQ(TJSerial::Compact(quotes).size(), quotes.size());
}

TEST(TJSerial, Defaults)
{
    TJSerial fresh;
    EXPECT_EQ(fresh.soLevel, slPublishedProperty);
    EXPECT_EQ(fresh.so, nullptr);
    EXPECT_FALSE(fresh.UseWebLoad());
    EXPECT_TRUE(fresh.WebRoot().isEmpty());
}

TEST(TJSerial, CleanRemovesDoubleQuotes)
{
    // Just the quotes go; the blanks after the colon and inside the value stay, so the result is
    // no longer JSON.
    EXPECT_EQ(GSZ()->Clean(R"({"a": "b c"})"), "{a: b c}");
}

TEST(TJSerial, SaveAndLoad)
{
    QTemporaryDir dir;
    TAllKinds o;
    o.setAText(QStringLiteral("t\u00e9xt"));
    o.setAnInt(3);
    // Neither of the two folders exists yet, so saving has to create them.
    const QString fn = dir.filePath("one/two/settings.json");
    ASSERT_TRUE(GSZ()->SaveObject(&o, fn));
    const QByteArray saved = readAll(fn);
    EXPECT_FALSE(saved.contains('\n'));
    EXPECT_TRUE(saved.contains("\"aText\":\"t\xC3\xA9xt\""));

    TAllKinds back;
    // Loading returns the compacted text of the file. What SaveObject wrote is compact already, so
    // the two must be equal.
    const QString compacted = GSZ()->Loadobject(&back, fn);
    EXPECT_EQ(compacted, QString::fromUtf8(saved));
    EXPECT_EQ(back.aText(), o.aText());
    EXPECT_EQ(back.anInt(), 3);

    // The indented form reads the same; inner blanks and escapes of strings stay.
    QString indented;
    // The value holds two adjacent blanks, quotes, and a backslash followed by the letter n, not a
    // line break. Compaction on loading must leave all of them alone.
    o.setAText("a  \"b\"\\n c");
    ASSERT_TRUE(GSZ()->SaveObjectGetJS(&o, fn, indented));
    EXPECT_TRUE(indented.contains("\r\n    \"anInt\": 3,"));
    TAllKinds again;
    GSZ()->Loadobject(&again, fn);
    EXPECT_EQ(again.aText(), o.aText());
    // The file is indented, but LoadJSFile compacts it, which brings it back to the one-line raw
    // form.
    EXPECT_EQ(GSZ()->LoadJSFile(fn), GSZ()->GetJSRaw(&o));
}

TEST(TJSerial, Failures)
{
    QTemporaryDir dir;
    test::WireLogCapture log;
    TAllKinds o;
    o.setAnInt(9);
    const QString missing = dir.filePath("missing.json");
    EXPECT_EQ(GSZ()->Loadobject(&o, missing), "");
    // A failed load must leave the object as it was, not reset it.
    EXPECT_EQ(o.anInt(), 9);
    // A file name without a folder is refused, and the next check makes sure that nothing landed
    // in the working directory.
    EXPECT_FALSE(GSZ()->SaveObject(&o, "bare.json"));
    EXPECT_FALSE(QFile::exists("bare.json"));
    const QStringList records = log.records();
    EXPECT_TRUE(records.contains("TJSerial|Could not load = " + missing)) << records.join('\n').toStdString();
    EXPECT_TRUE(records.filter("Stringtofile = ").size() == 1) << records.join('\n').toStdString();

    EXPECT_EQ(GSZ()->GetJS(nullptr), "");
    EXPECT_EQ(GSZ()->GetJSRaw(nullptr), "");
    EXPECT_EQ(StringtoFile("x", dir.filePath("ok/x.txt")), 0);
    QString s = "unchanged";
    // The result is 0 on success and -1 on failure, and on failure the target string keeps its old
    // content. A folder in place of a file fails in the same way.
    EXPECT_EQ(StringFromFile(s, dir.filePath("nope")), -1);
    EXPECT_EQ(s, "unchanged");
    EXPECT_EQ(StringFromFile(s, dir.path()), -1);

    // A file that does not parse raises the reading error; an empty file answers empty.
    writeAll(dir.filePath("bad.json"), "{\"anInt\": ");
    EXPECT_THROW(GSZ()->Loadobject(&o, dir.filePath("bad.json")), EJsonDeserializeError);
    writeAll(dir.filePath("empty.json"), "");
    EXPECT_EQ(GSZ()->Loadobject(&o, dir.filePath("empty.json")), "");
}

TEST(TJSerial, FileEncodings)
{
    QTemporaryDir dir;
    // The UTF-16 samples give their length of 6 because they contain zero bytes, at which a plain
    // literal would be cut off. The literal after the UTF-8 mark is split, since the letter a
    // would otherwise be read as another hex digit.
    const struct {
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"caf\xC3\xA9", QStringLiteral("caf\u00e9")},
        {"caf\xE9", QStringLiteral("caf\u00e9")}, // not UTF-8: Windows-1252
        {"\xEF\xBB\xBF" "a", QStringLiteral("a")},
        {QByteArray("\xFF\xFE" "a\0b\0", 6), QStringLiteral("ab")},
        {QByteArray("\xFE\xFF\0a\0b", 6), QStringLiteral("ab")},
    };
    for (const auto& c : cases) {
        const QString fn = dir.filePath("f.txt");
        writeAll(fn, c.bytes);
        QString s;
        EXPECT_EQ(StringFromFile(s, fn), 0);
        EXPECT_EQ(s, c.text);
    }
}

TEST(TJSerial, MakeSoAndOptions)
{
    TItem i;
    auto so = GSZ()->makeso(&i);
    EXPECT_EQ(so->aObject(), &i);
    so->ExProps()->Add("qty");
    EXPECT_EQ(GSZ()->GetJSRaw(&i, so.get()), R"({"name":""})");
    // GetJS leaves the escaped text in the options.
    i.setName(QStringLiteral("\u00e9"));
    // GetJS returns the text indented and escaped, while the options keep the escaped text on one
    // line. The exclusion of qty set above holds for all these calls on the same options.
    EXPECT_EQ(GSZ()->GetJS(&i, so.get()), "{\r\n    \"name\": \"\\u00E9\"\r\n}");
    EXPECT_EQ(so->JS(), R"({"name":"\u00E9"})");
    so->setLevelPublic(true);
    EXPECT_EQ(GSZ()->GetJSRaw(&i, so.get()), QStringLiteral("{\"name\":\"\u00e9\"}"));
}

// A small HTTP server on 127.0.0.1: /ok answers 200 with a body, everything else 404.
class LocalHttp {
public:
    LocalHttp()
    {
        // Port 0 lets the system choose a free port; url() reads the chosen one back from the
        // server.
        server.listen(QHostAddress::LocalHost, 0);
        // The server has no thread of its own, so it answers only while an event loop runs in the
        // test's thread, which has to happen during the download call.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    const QByteArray request = s->readAll();
                    // The blank after the path makes the match exact, so a path such as /okay
                    // would get the 404.
                    const bool ok = request.startsWith("GET /ok ");
                    const QByteArray body = ok ? QByteArray("downloaded body") : QByteArray("no");
                    s->write((ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") + QByteArray("Content-Length: ")
                             + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                    // The socket closes once the pending bytes are sent, and is then deleted
                    // through the disconnected signal.
                    s->disconnectFromHost();
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    // userInfo is put in front of the host as it is, so it must bring its own "@" at the end.
    QString url(const char* path, const char* userInfo = "") const
    {
        return QStringLiteral("http://") + QLatin1String(userInfo) + QStringLiteral("127.0.0.1:")
            + QString::number(server.serverPort()) + QLatin1String(path);
    }
    QTcpServer server;
};

TEST(TJSerial, Downloadfile)
{
    QTemporaryDir dir;
    LocalHttp http;
    test::WireLogCapture log;
    const QString fn = dir.filePath("got.txt");
    EXPECT_TRUE(GSZ()->downloadfile(http.url("/ok", "user:pa55word@"), fn));
    EXPECT_EQ(readAll(fn), "downloaded body");

    // A failed download leaves the earlier file whole and no temporary file behind.
    EXPECT_FALSE(GSZ()->downloadfile(http.url("/missing"), fn));
    EXPECT_EQ(readAll(fn), "downloaded body");
    // Unlike saving an object, a download doesn't create missing folders but returns false.
    EXPECT_FALSE(GSZ()->downloadfile(http.url("/ok"), dir.filePath("no/such/folder/x")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"got.txt"}));

    const QStringList records = log.records();
    const QString all = records.join('\n');
    // The password from the first address must not reach the log; the success record shows the
    // address without its user part. The 404 is recorded as "Failed to download", while "Error
    // downloading" occurs exactly once over the three calls.
    EXPECT_FALSE(all.contains("pa55word")) << all.toStdString();
    EXPECT_TRUE(records.contains("TJSerial|Downloaded " + http.url("/ok"))) << all.toStdString();
    EXPECT_TRUE(records.contains("TJSerial|Failed to download " + http.url("/missing"))) << all.toStdString();
    EXPECT_EQ(records.filter("TJSerial|Error downloading ").size(), 1) << all.toStdString();
}

} // namespace
