/*
 * Compresses and expands byte arrays in zlib format. Deflating needs one call into a buffer sized
 * for the worst case, on a stream kept for each thread; inflating sets up its own stream per call
 * and collects the output in chunks, so that the size limit is checked before the result grows.
 */
#include "ZlibCodec.h"

#include <zlib.h>

#include <cstring>

namespace vorn {

namespace {

// One deflate stream per thread, reset before each use.
class Deflater {
public:
    Deflater()
    {
        // Zeroed allocator fields make zlib use its default allocation functions.
        std::memset(&m_stream, 0, sizeof m_stream);
        m_ok = deflateInit(&m_stream, Z_DEFAULT_COMPRESSION) == Z_OK;
    }
    ~Deflater()
    {
        if (m_ok)
            deflateEnd(&m_stream);
    }
    // A copy would share zlib's internal state and end it twice.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    QByteArray deflate(const QByteArray& data)
    {
        // The reset also clears what a failed call left behind. An empty result means failure, as
        // even empty input deflates to a few bytes.
        if (!m_ok || deflateReset(&m_stream) != Z_OK)
            return {};
        QByteArray out;
        out.resize(qsizetype(deflateBound(&m_stream, uLong(data.size()))));
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        m_stream.avail_in = uInt(data.size());
        m_stream.next_out = reinterpret_cast<Bytef*>(out.data());
        m_stream.avail_out = uInt(out.size());
        if (::deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
            return {};
        out.resize(qsizetype(m_stream.total_out));
        return out;
    }

private:
    z_stream m_stream;
    bool m_ok = false;
};

} // namespace

QByteArray zlibDeflate(const QByteArray& data)
{
    thread_local Deflater deflater;
    return deflater.deflate(data);
}

std::optional<QByteArray> zlibInflate(const QByteArray& data, qsizetype maxSize)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        qsizetype produced = qsizetype(sizeof chunk - stream.avail_out);
        // Exactly maxSize bytes still pass. With a limit of 20000, a first full chunk of 16384 is
        // kept, and a second one would make 32768 and ends the loop.
        if (out.size() + produced > maxSize) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(chunk, produced);
        if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
            rc = Z_BUF_ERROR; // truncated stream
            break;
        }
    }
    inflateEnd(&stream);
    // Only a stream that reached its end counts; partial output is dropped.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace vorn
