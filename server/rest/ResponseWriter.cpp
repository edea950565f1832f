/*
 * Turns one answer into memory buffers and instructions for sending them. The first buffers()
 * cover the head and, for an answer from memory, its body; once consumed() has counted those
 * bytes, next() drops them and prepares the next part from the JSON stream or the device. Chunk
 * sizes and chunk ends are added on the way out when the answer is chunked.
 */
#include "ResponseWriter.h"

#include "JsonStream.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace vorn::rest::transport {

namespace {

constexpr qint64 kBlockSize = 1024 * 1024; // stream answers go out in blocks of 1 MiB

} // namespace

ResponseWriter::ResponseWriter(std::string head, QByteArray body) : m_head(std::move(head)), m_body(std::move(body)), m_ended(true) {}

ResponseWriter::ResponseWriter(std::string head, std::unique_ptr<QIODevice> device, qint64 length, bool chunked)
    : m_head(std::move(head)), m_device(std::move(device)), m_left(length), m_chunked(chunked)
{
    // Only a file with a descriptor and a known length goes out by sendfile; other devices are
    // read in blocks. The offset starts at pos(), so a file already moved to some position is sent
    // from there.
    if (auto* file = qobject_cast<QFile*>(m_device.get()); file && length >= 0 && file->handle() >= 0) {
        m_fileFd = file->handle();
        m_fileOffset = off_t(file->pos());
    }
    m_ended = length == 0;
}

ResponseWriter::ResponseWriter(std::string head, std::shared_ptr<JsonStream> stream, bool chunked)
    : m_head(std::move(head)), m_stream(std::move(stream)), m_chunked(chunked)
{
}

ResponseWriter::~ResponseWriter()
{
    if (m_stream)
        m_stream->abandon();
}

std::vector<boost::asio::const_buffer> ResponseWriter::buffers() const
{
    std::vector<boost::asio::const_buffer> out;
    std::size_t offset = m_sent;
    // Steps over the bytes already sent. With a head of 100 bytes, a body of 50 and m_sent at 120,
    // the head uses up 100 of the offset and the body is added from byte 20. The buffers point
    // into the members, so they hold only until next().
    auto add = [&](const void* data, std::size_t size) {
        if (offset >= size) {
            offset -= size;
            return;
        }
        out.push_back(boost::asio::buffer(static_cast<const char*>(data) + offset, size - offset));
        offset = 0;
    };
    add(m_head.data(), m_head.size());
    add(m_body.constData(), std::size_t(m_body.size()));
    add(m_framing.data(), m_framing.size());
    add(m_block.data(), m_blockSize);
    add(m_chunk.constData(), std::size_t(m_chunk.size()));
    if (m_chunked && (m_blockSize > 0 || !m_chunk.isEmpty()))
        add("\r\n", 2);
    return out;
}

void ResponseWriter::consumed(std::size_t n)
{
    m_sent += n;
}

std::size_t ResponseWriter::fileLeft() const
{
    return std::size_t(std::min(m_left, kBlockSize));
}

void ResponseWriter::frame(std::size_t size)
{
    if (!m_chunked)
        return;
    char text[24];
    // A full block gives "100000\r\n": a chunk's size is written in hexadecimal.
    const int len = std::snprintf(text, sizeof text, "%zx\r\n", size);
    m_framing.assign(text, std::size_t(len));
}

ResponseWriter::Next ResponseWriter::next()
{
    // Everything prepared went out: drop it.
    m_head.clear();
    m_body.clear();
    m_framing.clear();
    m_blockSize = 0;
    m_chunk.clear();
    m_sent = 0;
    if (m_stream) {
        if (m_chunkEnd)
            return Next::Done;
        switch (m_stream->take(m_chunk)) {
        case JsonStream::Take::Piece:
            frame(std::size_t(m_chunk.size()));
            return Next::Send;
        case JsonStream::Take::Empty:
            return Next::Wait;
        case JsonStream::Take::End:
            if (!m_chunked)
                return Next::Done;
            m_framing = "0\r\n\r\n";
            m_chunkEnd = true;
            return Next::Send;
        case JsonStream::Take::Failed:
            return Next::Failed;
        }
    }
    if (!m_device || m_ended)
        return Next::Done;
    if (m_fileFd >= 0)
        return m_left > 0 ? Next::SendFile : Next::Done;
    if (m_block.empty())
        m_block.resize(std::size_t(kBlockSize));
    const qint64 want = m_left < 0 ? kBlockSize : std::min(m_left, kBlockSize);
    const qint64 n = m_device->read(m_block.data(), want);
    // The end of the device is a failure while announced bytes are still due, but the normal end
    // when m_left is -1.
    if (n < 0 || (n == 0 && m_left > 0))
        return Next::Failed;
    if (n == 0) {
        m_ended = true;
        if (!m_chunked)
            return Next::Done;
        // m_blockSize is still 0 here, so buffers() adds no further line end after the closing
        // chunk.
        m_framing = "0\r\n\r\n";
        return Next::Send;
    }
    m_blockSize = std::size_t(n);
    if (m_left > 0) {
        m_left -= n;
        m_ended = m_left == 0 && !m_chunked;
        if (m_left == 0 && m_chunked)
            m_left = -1; // the final chunk follows at the next read
    }
    frame(std::size_t(n));
    return Next::Send;
}

} // namespace vorn::rest::transport
