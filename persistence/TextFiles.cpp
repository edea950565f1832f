/*
 * Reads text files in several encodings, writes them as UTF-8, and tests whether a relative name
 * stays inside its folder.
 */
#include "persistence/TextFiles.h"

#include "core/TextCodec.h"
#include "core/VornException.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace vorn {

QString readTextFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll returns what it got before an error, so a partial read shows only here.
    if (file.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
            QStringDecoder::Flag::Stateless);
        return decoder.decode(QByteArrayView(bytes).sliced(2));
    }
    return decodeText(bytes);
}

void writeTextFile(const QString& fileName, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The bytes go to a temporary file that commit puts in place of the old one; when an exception
    // comes first, it is dropped.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
}

bool nameLeavesFolder(const QString& name)
{
    if (name.startsWith(u'/') || name.startsWith(u'\\'))
        return true;
    int depth = 0;
    QString part;
    // Closes one path part. "a/../../b" moves depth to 1, 0 and -1 and is caught at the second
    // "..", while "a/.." ends at 0 and stays inside. Empty parts and "." do not count.
    auto step = [&] {
        if (part == QLatin1String(".."))
            --depth;
        else if (!part.isEmpty() && part != QLatin1String("."))
            ++depth;
        part.clear();
        return depth < 0;
    };
    for (QChar c : name) {
        if (c == u'/' || c == u'\\') {
            if (step())
                return true;
        } else {
            part += c;
        }
    }
    // The last part has no separator after it, so it is counted here; ".." alone gives -1.
    return step();
}

} // namespace vorn
