#pragma once

#include <QByteArray>
#include <QIODevice>

#include <boost/asio/buffer.hpp>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn::rest::transport {

class JsonStream;

// The bytes of one answer, in the order they go out: the head, then the body from memory, from a
// file (with sendfile), from a device in blocks of 1 MiB, or from a JSON stream as chunks.
//
// Contract: only the connection's strand calls it. The connection sends buffers() and reports
// what went out with consumed(); when buffers() is empty it calls next(), which prepares the next
// part and says what to do: Send (buffers() has bytes), SendFile (sendfile from fileFd() at
// fileOffset(), at most fileLeft() bytes, then fileSent()), Wait (a JSON stream has nothing yet:
// the stream resumes the connection when it has), Done, or Failed (the device failed or ended
// before its announced length: the connection is cut, so the client never takes a short answer
// for a whole one). A device handed over is freed with the writer.
class ResponseWriter {
public:
    ResponseWriter(std::string head, QByteArray body);
    // length < 0: until the device ends, in chunks when chunked.
    ResponseWriter(std::string head, std::unique_ptr<QIODevice> device, qint64 length, bool chunked);
    // A JSON stream, in chunks when chunked (else ended by the close).
    ResponseWriter(std::string head, std::shared_ptr<JsonStream> stream, bool chunked);
    ~ResponseWriter();

    enum class Next { Send, SendFile, Wait, Done, Failed };

    std::vector<boost::asio::const_buffer> buffers() const;
    void consumed(std::size_t n);
    Next next();

    int fileFd() const { return m_fileFd; }
    off_t* fileOffset() { return &m_fileOffset; }
    std::size_t fileLeft() const;
    void fileSent(qint64 n) { m_left -= n; }

    // The JSON stream being written, or null.
    JsonStream* stream() const { return m_stream.get(); }

private:
    void frame(std::size_t size);

    std::string m_head;
    QByteArray m_body;
    std::unique_ptr<QIODevice> m_device;
    std::shared_ptr<JsonStream> m_stream;
    qint64 m_left = 0; // device bytes still to send; -1: until it ends
    bool m_chunked = false;
    bool m_ended = false;
    int m_fileFd = -1;
    off_t m_fileOffset = 0;
    // The part now going out: framing + block (+ "\r\n" after a chunk).
    std::string m_framing;
    std::vector<char> m_block;
    std::size_t m_blockSize = 0;
    QByteArray m_chunk; // a JSON stream's piece
    bool m_chunkEnd = false;
    std::size_t m_sent = 0;
};

} // namespace vorn::rest::transport
