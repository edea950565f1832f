/*
 * Plays the server end of the logging wire for the tests, taking the client's multipart messages
 * apart and sending hand-built ones back. An incoming message becomes an identity and a list of
 * frames; receive() compares the last frame with a MurmurHash2A over the joined others and decodes
 * the fourth frame into tagged fields, which the Received accessors look up by tag. Outgoing
 * traffic runs from commandRecord() through sendFramed(), which adds the checksum, to sendRaw().
 * The send methods address the client by the identity of a message it sent earlier, so a test has
 * to receive before it can send.
 */
#include "WirePeer.h"

#include "OwnLogServer.h"
#include "TestSupport.h"

#include <zlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstring>

namespace vorn::test {

uint32_t referenceMurmur2A(const void* key, size_t len, uint32_t seed)
{
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    // Kept aside because the block loop counts len down, while the full length is mixed in at the
    // end.
    uint32_t l = uint32_t(len);
    const unsigned char* data = static_cast<const unsigned char*>(key);
    uint32_t h = seed;
    auto mmix = [&](uint32_t& hh, uint32_t k) {
        k *= m;
        k ^= k >> r;
        k *= m;
        hh *= m;
        hh ^= k;
    };
    while (len >= 4) {
        uint32_t k;
        // memcpy allows a key at any alignment; the block is taken in the machine's own byte
        // order.
        std::memcpy(&k, data, 4);
        mmix(h, k);
        data += 4;
        len -= 4;
    }
    // The one to three bytes left over are packed low byte first, so a tail of "ab" gives 0x6261.
    // Without a tail t stays 0 and is mixed in all the same.
    uint32_t t = 0;
    switch (len) {
    case 3:
        t ^= uint32_t(data[2]) << 16;
        [[fallthrough]];
    case 2:
        t ^= uint32_t(data[1]) << 8;
        [[fallthrough]];
    case 1:
        t ^= data[0];
    }
    mmix(h, t);
    // The length tells apart inputs whose words agree: "a" and "a" followed by a zero byte both
    // leave t at 0x61.
    mmix(h, l);
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

double Field::asDouble() const
{
    double d;
    std::memcpy(&d, &fixed, 8);
    return d;
}

// The cursor p is shared with readVarint, which moves it on. Empty input gives an empty vector,
// not nullopt; a field cut short gives nullopt for the whole record.
std::optional<std::vector<Field>> readFields(const QByteArray& data)
{
    std::vector<Field> out;
    const auto* p = reinterpret_cast<const unsigned char*>(data.constData());
    const auto* end = p + data.size();
    // Seven bits per byte, lowest group first: ac 02 reads as 0x2c + (2 << 7) = 300. It fails at
    // the end of the data, or when a tenth byte still has its continuation bit set.
    auto readVarint = [&](uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (p >= end)
                return false;
            const unsigned char b = *p++;
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    while (p < end) {
        uint64_t key;
        if (!readVarint(key))
            return std::nullopt;
        Field f;
        // The low three bits are the wire type and the rest is the tag: 0x1d is 29, thus tag 3
        // with wire type 5.
        f.tag = uint32_t(key >> 3);
        f.wireType = uint32_t(key & 7);
        switch (f.wireType) {
        case 0:
            if (!readVarint(f.varint))
                return std::nullopt;
            break;
        case 1:
        case 5: {
            const int n = f.wireType == 1 ? 8 : 4;
            if (end - p < n)
                return std::nullopt;
            for (int i = 0; i < n; ++i)
                f.fixed |= uint64_t(p[i]) << (8 * i);
            p += n;
            break;
        }
        case 2: {
            uint64_t len;
            // The length is compared as an unsigned 64-bit number before p moves, so a huge value
            // is refused instead of overflowing the pointer.
            if (!readVarint(len) || uint64_t(end - p) < len)
                return std::nullopt;
            f.bytes = QByteArray(reinterpret_cast<const char*>(p), qsizetype(len));
            p += len;
            break;
        }
        default:
            return std::nullopt;
        }
        out.push_back(f);
    }
    return out;
}

QString keySequence(const std::vector<Field>& fields)
{
    QStringList keys;
    for (const Field& f : fields)
        keys << QStringLiteral("%1:%2").arg(f.tag).arg(f.wireType);
    return keys.join(u' ');
}

// Returns the first match when a tag repeats. The pointer goes into the given vector and lasts no
// longer than its elements do.
const Field* findField(const std::vector<Field>& fields, uint32_t tag)
{
    for (const Field& f : fields)
        if (f.tag == tag)
            return &f;
    return nullptr;
}

// The inverse of readVarint: 300 is written as ac 02, and 0 still takes one byte.
QByteArray varint(uint64_t v)
{
    QByteArray out;
    while (v >= 0x80) {
        out.append(char((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(char(v));
    return out;
}

// Maps small negative numbers to small varints: -3 becomes 5 and 3 becomes 6. The cast to 32 bits
// keeps the sign from spreading into the 64-bit varint, which so stays within five bytes.
QByteArray zigzag32(int32_t v)
{
    return varint(uint32_t((uint32_t(v) << 1) ^ uint32_t(v >> 31)));
}

QByteArray commandRecord(int32_t command, const QByteArray& args)
{
    QByteArray out;
    // Key bytes are tag * 8 + wire type: 0x08 is tag 1 as a varint, 0x12 below is tag 2 with a
    // length.
    out.append(char(0x08));
    out.append(zigzag32(command));
    if (!args.isEmpty()) {
        out.append(char(0x12));
        out.append(varint(uint64_t(args.size())));
        out.append(args);
    }
    return out;
}

QByteArray deflateZlib(const QByteArray& data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
              uLong(data.size()), Z_DEFAULT_COMPRESSION);
    out.resize(qsizetype(size));
    return out;
}

// Output is limited to 1 MiB. Longer or damaged data gives a marker text, so that a comparison in
// a test fails visibly.
QByteArray inflateZlib(const QByteArray& data)
{
    uLongf size = 1 << 20;
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                   uLong(data.size()))
        != Z_OK)
        return QByteArray("<not zlib>");
    out.resize(qsizetype(size));
    return out;
}

QString Received::text() const
{
    const Field* f = findField(fields, 1);
    return f ? QString::fromUtf8(f->bytes) : QString();
}

// -100 stands for a missing field and so differs from a level 0 that was really sent.
int64_t Received::level() const
{
    const Field* f = findField(fields, 2);
    return f ? f->sint() : -100;
}

int64_t Received::dataFormat() const
{
    const Field* f = findField(fields, 7);
    return f ? f->sint() : -100;
}

QByteArray Received::data() const
{
    const Field* f = findField(fields, 8);
    return f ? f->bytes : QByteArray();
}

QString Received::logClass() const
{
    const Field* f = findField(fields, 9);
    return f ? QString::fromUtf8(f->bytes) : QString();
}

WirePeer::WirePeer() : WirePeer(0) {}

WirePeer::WirePeer(uint16_t fixedPort) : m_context(1), m_socket(m_context, zmq::socket_type::router)
{
    m_socket.set(zmq::sockopt::ipv6, 1);
    m_socket.set(zmq::sockopt::linger, 0);
    // A free port can be taken by another process between freePort() and bind, hence up to 20
    // tries; a fixed port gets one. m_port is set once bind has succeeded, which ends the loop.
    for (int attempt = 0; attempt < (fixedPort ? 1 : 20) && !m_port; ++attempt) {
        const uint16_t port = fixedPort ? fixedPort : freePort();
        try {
            m_socket.bind("tcp://127.0.0.1:" + std::to_string(port));
            m_port = port;
        } catch (const zmq::error_t&) {
        }
    }
    if (!m_port)
        return;
    try {
        m_socket.bind("tcp://[::1]:" + std::to_string(m_port));
    } catch (const zmq::error_t&) {
        // No IPv6 loopback here.
    }
}

WirePeer::~WirePeer()
{
    // Before the port is free: the process's later records must not follow it to another test.
    logServerClosing(m_port);
}

QString WirePeer::endpoint() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(m_port);
}

std::optional<Received> WirePeer::receive(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Keeps the main thread answering calls handed over to it.
        QCoreApplication::processEvents();
        // Waiting in slices of 10 ms lets the loop come back to processEvents() while no message
        // is there.
        zmq::pollitem_t item{m_socket.handle(), 0, ZMQ_POLLIN, 0};
        zmq::poll(&item, 1, std::chrono::milliseconds(10));
        if (!(item.revents & ZMQ_POLLIN))
            continue;
        std::vector<zmq::message_t> parts;
        if (!zmq::recv_multipart(m_socket, std::back_inserter(parts)))
            continue;
        Received r;
        r.identity = QByteArray(static_cast<const char*>(parts.at(0).data()), qsizetype(parts.at(0).size()));
        for (size_t i = 1; i < parts.size(); ++i)
            r.frames.append(QByteArray(static_cast<const char*>(parts[i].data()), qsizetype(parts[i].size())));
        // Without a frame before it, or with a length other than 4, the last frame is not taken
        // for a checksum and checksumOk stays false.
        if (r.frames.size() >= 2 && r.frames.last().size() == 4) {
            QByteArray joined;
            for (qsizetype i = 0; i + 1 < r.frames.size(); ++i)
                joined += r.frames.at(i);
            const uint32_t sum = referenceMurmur2A(joined.constData(), size_t(joined.size()));
            const auto* s = reinterpret_cast<const unsigned char*>(r.frames.last().constData());
            r.checksumOk = sum == (uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24);
        }
        // A payload that cannot be decoded leaves fields empty; the message is still handed out
        // with its raw frames.
        if (auto fields = readFields(r.payload()))
            r.fields = *fields;
        return r;
    }
    return std::nullopt;
}

// One time limit covers the whole search. Messages with another text are consumed, so later calls
// no longer see them.
std::optional<Received> WirePeer::receiveText(const QString& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        auto r = receive(int(timeoutMs - timer.elapsed()));
        if (!r)
            return r;
        if (r->text() == text)
            return r;
    }
    return std::nullopt;
}

QList<Received> WirePeer::drain(int quietMs)
{
    QList<Received> out;
    while (auto r = receive(quietMs))
        out.append(*r);
    return out;
}

// A ROUTER socket takes the first part as the address and does not pass it on. Each part but the
// last carries sndmore, which keeps them one message.
void WirePeer::sendRaw(const QByteArray& identity, const QList<QByteArray>& frames)
{
    m_socket.send(zmq::buffer(identity.constData(), size_t(identity.size())),
                  frames.isEmpty() ? zmq::send_flags::none : zmq::send_flags::sndmore);
    for (qsizetype i = 0; i < frames.size(); ++i)
        m_socket.send(zmq::buffer(frames[i].constData(), size_t(frames[i].size())),
                      i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
}

void WirePeer::sendFramed(const QByteArray& identity, uint8_t commandByte, const QList<QByteArray>& frames)
{
    QList<QByteArray> all{QByteArray(), QByteArray(1, char(commandByte))};
    all += frames;
    QByteArray joined;
    for (const QByteArray& f : all)
        joined += f;
    const uint32_t sum = referenceMurmur2A(joined.constData(), size_t(joined.size()));
    QByteArray sumBytes;
    for (int i = 0; i < 4; ++i)
        sumBytes.append(char(sum >> (8 * i)));
    all.append(sumBytes);
    sendRaw(identity, all);
}

void WirePeer::sendCommand(const QByteArray& identity, int32_t command, const QByteArray& args,
                           const QByteArray& service)
{
    sendFramed(identity, 4, {service, commandRecord(command, args)});
}

} // namespace vorn::test
