/*
 * Writes objects as JSON to settings files and reads them back, and holds the file, download and
 * whitespace helpers this needs. Each save or load gets a fresh serializer from GetSz; saving then
 * hands the text to StringtoFile, while loading runs the text through Compact before the
 * serializer sees it. Files and downloads are written through QSaveFile, so an existing file keeps
 * its old content until the new one is complete. Failures surface as an exception, a logged error
 * or an empty result, depending on the method.
 */
#include "serializer/TJSerial.h"

#include "core/TextCodec.h"
#include "json/JSONReadFastPaths.h"
#include "logging/LogTest.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

namespace vorn {

namespace {

bool isWhite(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// The end (the closing quote) of the string literal that opens at start, or -1 when none: inside,
// any character but a quote or a backslash, or a backslash with any character but a line feed.
qsizetype literalEnd(const QChar* d, qsizetype n, qsizetype start)
{
    for (qsizetype j = start + 1; j < n; ++j) {
        const char16_t c = d[j].unicode();
        if (c == u'"')
            return j;
        if (c == u'\\') {
            if (j + 1 >= n || d[j + 1] == u'\n')
                return -1;
            ++j;
        }
    }
    return -1;
}

} // namespace

TJSerial::TJSerial(QObject* parent) : TPersistent(parent) {}
TJSerial::~TJSerial() = default;

std::unique_ptr<TJsonSerializer> TJSerial::GetSz(tSerializeroptions* aSerialOptions)
{
    // Options passed in set the level themselves. With the fallback options in so the level stays
    // soLevel, and their LevelPublic is not asked.
    TSerializeLevel level = soLevel;
    if (aSerialOptions)
        level = aSerialOptions->LevelPublic() ? slPublicProperty : slPublishedProperty;
    auto sz = std::make_unique<TJsonSerializer>(level, true);
    if (aSerialOptions)
        sz->setO(aSerialOptions);
    else if (so)
        sz->setO(so);
    return sz;
}

bool TJSerial::SaveObject(QObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions)
{
    // The text is complete before the file is touched, so a serializer error leaves the old file
    // as it was.
    const QString text = GetSz(aSerialOptions)->ObjectToJsonString(aobject, false);
    return StringtoFile(text, fn) == 0;
}

bool TJSerial::SaveObjectGetJS(QObject* aobject, const QString& fn, QString& aJS, tSerializeroptions* aSerialOptions)
{
    aJS = GetSz(aSerialOptions)->ObjectToJsonString(aobject, true);
    return StringtoFile(aJS, fn) == 0;
}

QString TJSerial::LoadJSFile(const QString& fn)
{
    if (!QFileInfo(fn).isFile())
        return QString();
    QString s;
    // The status can be ignored here: on failure s stays empty, and so does the result.
    StringFromFile(s, fn);
    return Compact(s);
}

QString TJSerial::Loadobject(QObject* aobject, const QString& fn, tSerializeroptions* aSerialOptions)
{
    const QString text = LoadJSFile(fn);
    // A missing file, an unreadable one and one with nothing but whitespace all end here, before
    // the object is changed.
    if (text.isEmpty()) {
        ostel(this)->error(QStringLiteral("Could not load"), fn, vornError);
        return QString();
    }
    GetSz(aSerialOptions)->JsonToObject(aobject, text);
    return text;
}

QString TJSerial::LoadobjectJS(QObject* aobject, const QString& J, tSerializeroptions* aSerialOptions)
{
    if (J.isEmpty())
        return QString();
    const QString text = Compact(J);
    GetSz(aSerialOptions)->JsonToObject(aobject, text);
    return text;
}

QString TJSerial::GetJS(QObject* aobject, tSerializeroptions* aSerialOptions)
{
    try {
        return GetSz(aSerialOptions)->ObjectToJson(aobject, true);
    } catch (...) {
        return QString();
    }
}

QString TJSerial::GetJSRaw(QObject* aobject, tSerializeroptions* aSerialOptions)
{
    try {
        return GetSz(aSerialOptions)->ObjectToJsonString(aobject, false);
    } catch (...) {
        return QString();
    }
}

std::unique_ptr<tSerializeroptions> TJSerial::makeso(QObject* aobject)
{
    auto o = std::make_unique<tSerializeroptions>();
    // Held through a QPointer, so the options see null once the object is destroyed.
    o->setAObject(aobject);
    return o;
}

bool TJSerial::downloadfile(const QString& aURL, const QString& afn)
{
    const QUrl url(aURL);
    // User and password never reach the log.
    const QString shown = url.isValid() ? url.toDisplayString(QUrl::RemoveUserInfo) : QStringLiteral("(invalid URL)");
    try {
        QSaveFile file(afn);
        if (!file.open(QIODevice::WriteOnly))
            throw Exception(file.errorString());
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        // A transfer that stays silent for 60000 ms is aborted, which ends the event loop below
        // through finished.
        request.setTransferTimeout(60000);
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        bool writeFailed = false;
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
                return;
            const QByteArray chunk = reply->readAll();
            // Only noted here, since Qt does not support exceptions thrown out of a slot; the
            // check before commit picks it up.
            if (file.write(chunk) != chunk.size())
                writeFailed = true;
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The local loop makes the call wait, while other events of this thread go on being
        // handled. For a reply already finished the quit signal has passed, and the loop would
        // never end.
        if (!reply->isFinished())
            loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200 && reply->error() == QNetworkReply::NoError) {
            // Takes the bytes that came after the last readyRead.
            const QByteArray rest = reply->readAll();
            if (file.write(rest) != rest.size())
                writeFailed = true;
        }
        const QString replyError = reply->errorString();
        const bool ok = status == 200 && reply->error() == QNetworkReply::NoError;
        delete reply;
        if (!ok) {
            file.cancelWriting();
            // Status 0 means that no HTTP answer arrived, so the network error's own text is
            // reported from the catch block. An answer other than 200, or one broken off, is
            // logged with the URL.
            if (status == 0)
                throw Exception(replyError);
            ostel(this)->error(QVariant(QStringLiteral("Failed to download ") + shown), vornError);
            return false;
        }
        // After a failed write commit is not called, and the destructor of file drops the
        // temporary file and leaves afn alone.
        if (writeFailed || !file.commit())
            throw Exception(file.errorString());
        ostel(this)->Send(QVariant(QStringLiteral("Downloaded ") + shown), vornNormal);
        return true;
    } catch (const std::exception& e) {
        ostel(this)->error(QVariant(QStringLiteral("Error downloading ") + exceptionMessage(e)), vornNormal);
        return false;
    }
}

QString TJSerial::Clean(const QString& s)
{
    QString out = s;
    out.remove(u'"');
    return out;
}

QString TJSerial::Compact(const QString& s)
{
    const QChar* d = s.constData();
    const qsizetype n = s.size();
    // Text without any whitespace (as a program writes it) is its own compact form.
    if (jsonfast::findWhitespace(reinterpret_cast<const char16_t*>(d), n) == n)
        return s;
    qsizetype i = 0;
    QString out;
    out.reserve(n);
    while (i < n) {
        const char16_t c = d[i].unicode();
        if (c == u'"') {
            const qsizetype end = literalEnd(d, n, i);
            if (end >= 0) {
                out.append(d + i, end - i + 1);
                i = end + 1;
                continue;
            }
            // A quote that opens no complete literal is copied as a plain character, and
            // whitespace after it is removed again: "a b without its closing quote becomes "ab.
            out.append(d[i]);
            ++i;
            continue;
        }
        if (isWhite(c)) {
            ++i;
            continue;
        }
        // A run of other characters in one piece.
        qsizetype j = i + 1;
        while (j < n && d[j] != u'"' && !isWhite(d[j].unicode()))
            ++j;
        out.append(d + i, j - i);
        i = j;
    }
    return out;
}

TJSerial* GSZ()
{
    static TJSerial* const instance = new TJSerial; // lives to the end of the process
    return instance;
}

int StringtoFile(const QString& s, const QString& fn)
{
    try {
        // Both kinds of slash are accepted. A bare file name such as a.json has no folder and ends
        // in the exception below.
        const qsizetype slash = qMax(fn.lastIndexOf(u'/'), fn.lastIndexOf(u'\\'));
        const QString folder = slash < 0 ? QString() : fn.left(slash);
        if (!QFileInfo(folder).isDir() && (folder.isEmpty() || !QDir().mkpath(folder)))
            throw Exception(QStringLiteral("Unable to create directory \"%1\"").arg(folder));
        QSaveFile file(fn);
        if (!file.open(QIODevice::WriteOnly))
            throw Exception(file.errorString());
        const QByteArray bytes = s.toUtf8();
        // A short write throws before commit, so the target file is replaced only by the whole
        // text.
        if (file.write(bytes) != bytes.size() || !file.commit())
            throw Exception(file.errorString());
        return 0;
    } catch (const std::exception& e) {
        globalOstel()->error(QStringLiteral("Stringtofile"), exceptionMessage(e), vornError);
        return -1;
    }
}

int StringFromFile(QString& s, const QString& fn)
{
    if (!QFileInfo(fn).isFile())
        return -1;
    QFile file(fn);
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return 2;
    // The mark's 3 bytes here, or 2 for UTF-16, are cut off so that they do not become the first
    // character of s.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        s = QString::fromUtf8(bytes.mid(3));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto decoder = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        s = decoder(bytes.mid(2));
    } else {
        s = decodeText(bytes);
    }
    return 0;
}

} // namespace vorn
