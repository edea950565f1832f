/*
 * Loads a whole JSON text into FReadStream, from a device or from bytes handed over, and points
 * m_data and m_size at it. Both views borrow that buffer, so it must stay unchanged while they are
 * in use.
 */
#include "json/VornJSONReader.h"

#include "core/RtlErrors.h"

#include <QIODevice>

#include <algorithm>
#include <utility>

namespace vorn {

namespace {

constexpr qsizetype kBlockSize = 1024 * 1024;

} // namespace

// --- VornJSONStreamReader ---------------------------------------------------------------------

VornJSONStreamReader::VornJSONStreamReader(QIODevice* stream)
{
    if (stream) {
        if (stream->isSequential()) {
            FReadStream = stream->readAll();
        } else {
            // size() counts from the start of the device, so reading has to begin there: running
            // dry before that many bytes raises EReadError.
            const qint64 want = stream->size();
            FReadStream.reserve(qsizetype(want));
            for (qint64 done = 0; done < want;) {
                const QByteArray block = stream->read(std::min<qint64>(kBlockSize, want - done));
                if (block.isEmpty())
                    throw EReadError();
                FReadStream.append(block);
                done += block.size();
            }
        }
    }
    m_data = FReadStream.constData();
    m_size = FReadStream.size();
}

VornJSONStreamReader::VornJSONStreamReader(QByteArray bytes)
    : FReadStream(std::move(bytes))
{
    m_data = FReadStream.constData();
    m_size = FReadStream.size();
}

} // namespace vorn
