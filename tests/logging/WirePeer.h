#pragma once

// A logging server stand-in for the tests: a ZeroMQ ROUTER on loopback with its own checksum and
// its own record reader, written apart from the client's code.

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::test {

// The published one-shot MurmurHash2A.
uint32_t referenceMurmur2A(const void* key, size_t len, uint32_t seed = 0);

// One decoded field of a record.
struct Field {
    uint32_t tag = 0;
    uint32_t wireType = 0;
    uint64_t varint = 0;   // wire type 0
    uint64_t fixed = 0;    // wire types 1 and 5
    QByteArray bytes;      // wire type 2

    int64_t sint() const { return int64_t(varint >> 1) ^ -int64_t(varint & 1); }
    double asDouble() const;
};

// Reads every field of a record; nothing when the bytes are not a well-formed record.
std::optional<std::vector<Field>> readFields(const QByteArray& data);
// Field keys "tag:wiretype" in order, joined by blanks.
QString keySequence(const std::vector<Field>& fields);
const Field* findField(const std::vector<Field>& fields, uint32_t tag);

QByteArray varint(uint64_t v);
QByteArray zigzag32(int32_t v);
// A command record: Command (tag 1, zigzag) and, when not empty, Args (tag 2).
QByteArray commandRecord(int32_t command, const QByteArray& args);
QByteArray deflateZlib(const QByteArray& data);
QByteArray inflateZlib(const QByteArray& data);

// One message from the client.
struct Received {
    QByteArray identity;
    QList<QByteArray> frames; // after the identity
    bool checksumOk = false;
    std::vector<Field> fields; // the payload's fields

    QByteArray service() const { return frames.value(2); }
    QByteArray payload() const { return frames.value(3); }
    QString text() const;
    int64_t level() const;
    int64_t dataFormat() const;
    QByteArray data() const;
    QString logClass() const;
};

class WirePeer {
public:
    // Binds 127.0.0.1 (and ::1 when the machine has it) on a free port, or on the given one; port()
    // is 0 when that port is taken.
    WirePeer();
    explicit WirePeer(uint16_t fixedPort);
    ~WirePeer();

    uint16_t port() const { return m_port; }
    QString endpoint() const; // tcp://127.0.0.1:port

    // The next message, or nothing after timeoutMs.
    std::optional<Received> receive(int timeoutMs = 5000);
    // The next message whose text or data format matches, skipping others.
    std::optional<Received> receiveText(const QString& text, int timeoutMs = 5000);
    // Messages until nothing arrives for quietMs.
    QList<Received> drain(int quietMs = 300);

    // Sends raw frames after the identity.
    void sendRaw(const QByteArray& identity, const QList<QByteArray>& frames);
    // Sends a framed message: empty, command byte, then the frames, then their checksum.
    void sendFramed(const QByteArray& identity, uint8_t commandByte, const QList<QByteArray>& frames);
    void sendCommand(const QByteArray& identity, int32_t command, const QByteArray& args,
                     const QByteArray& service = "test");

private:
    zmq::context_t m_context;
    zmq::socket_t m_socket;
    uint16_t m_port = 0;
};

} // namespace vorn::test
