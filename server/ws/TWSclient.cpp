/*
 * Keeps the record of one WebSocket client, above all its info lines, in as little memory as its
 * state needs. Lines being added live in the open buffers of m_parts; settleInfo packs them into
 * one block, and addInfo unpacks that block before it appends. Readers ask the packed block first
 * and the open buffers otherwise. m_parts is made on demand and freed once nothing in it is
 * needed, and a departed client can be reduced to a Departed value and rebuilt from it.
 */
#include "TWSclient.h"

#include "persistence/VornJson.h"
#include "rtl/TextLines.h"

#include <QPointer>

#include <limits>

namespace vorn {

struct TWSclient::Parts {
    // Becomes null by itself when the socket is destroyed, so Connection() does not return a
    // dangling pointer.
    QPointer<QWebSocket> connection;
    QObject* data = nullptr;
    // The lines as one UTF-8 text and the end of each.
    QByteArray text;
    // Offsets into text just past each line, without separators: the lines "ab", "" and "c" give
    // the text "abc" and the ends 2, 2, 3.
    QList<quint32> ends;
    qint64 refused = 0;
    TStringList* list = nullptr; // a child of the record
    bool listMade = false;       // list holds every line
};

TWSclient::TWSclient(QObject* parent) : QObject(parent)
{
}

// Defined here because freeing m_parts needs the complete Parts type.
TWSclient::~TWSclient() = default;

TWSclient::Parts& TWSclient::parts() const
{
    if (!m_parts)
        m_parts = std::make_unique<Parts>();
    return *m_parts;
}

QObject* TWSclient::data() const
{
    return m_parts ? m_parts->data : nullptr;
}

void TWSclient::setdata(QObject* value)
{
    // Setting null on a record without parts changes nothing, so no parts are allocated for it.
    if (value || m_parts)
        parts().data = value;
}

QWebSocket* TWSclient::Connection() const
{
    return m_parts ? m_parts->connection.data() : nullptr;
}

void TWSclient::setConnection(QWebSocket* value)
{
    if (value || m_parts)
        parts().connection = value;
}

qsizetype TWSclient::infoCount() const
{
    if (!m_packed.isEmpty())
        return m_packed.count();
    return m_parts ? m_parts->ends.size() : 0;
}

QString TWSclient::infoLine(qsizetype i) const
{
    if (!m_packed.isEmpty())
        return m_packed.line(i);
    if (i < 0 || i >= infoCount())
        return {};
    const qsizetype start = i ? m_parts->ends[i - 1] : 0;
    return QString::fromUtf8(m_parts->text.constData() + start, m_parts->ends[i] - start);
}

qsizetype TWSclient::infoBytes() const
{
    if (!m_packed.isEmpty())
        return m_packed.textBytes();
    return m_parts ? m_parts->text.size() : 0;
}

qsizetype TWSclient::infoHeldBytes() const
{
    if (!m_packed.isEmpty())
        return m_packed.heldBytes();
    // Counts capacity rather than size, because spare room in the buffers is held memory too.
    return m_parts ? m_parts->text.capacity() + m_parts->ends.capacity() * qsizetype(sizeof(quint32)) : 0;
}

qint64 TWSclient::droppedInfoLines() const
{
    return m_parts ? m_parts->refused : 0;
}

TStringList* TWSclient::info() const
{
    // Makes parts even on a const record, as the list must be kept there. The record is the list's
    // parent and frees it, so callers must not.
    Parts& p = parts();
    if (!p.list)
        p.list = new TStringList(const_cast<TWSclient*>(this));
    if (!p.listMade) {
        const qsizetype count = infoCount();
        QStringList items;
        items.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            items.append(infoLine(i));
        p.list->setItems(items);
        p.listMade = true;
    }
    return p.list;
}

void TWSclient::dropInfo()
{
    m_packed = PackedLines();
    if (!m_parts)
        return;
    m_parts->text = QByteArray();
    m_parts->ends = QList<quint32>();
    if (m_parts->list)
        m_parts->list->clear();
    m_parts->listMade = true;
    releaseParts();
}

// Packs the open lines into a block of exact size and frees the buffers, whose spare capacity
// would otherwise stay.
void TWSclient::settleInfo()
{
    if (!m_parts)
        return;
    Parts& p = *m_parts;
    if (!p.ends.isEmpty())
        m_packed = PackedLines(p.text, p.ends.constData(), p.ends.size());
    p.text = QByteArray();
    p.ends = QList<quint32>();
    // The list object stays, since callers may hold its pointer; only its copy of the lines goes,
    // and the next info() fills it again.
    if (p.list && p.listMade) {
        p.list->setItems({});
        p.listMade = false;
    }
    releaseParts();
}

// Lines to add to: the block of a client that has gone goes back into its parts.
void TWSclient::unpackInfo()
{
    if (m_packed.isEmpty())
        return;
    Parts& p = parts();
    p.ends = QList<quint32>(m_packed.ends(), m_packed.ends() + m_packed.count());
    p.text = QByteArray(m_packed.text(), m_packed.textBytes());
    m_packed = PackedLines();
}

void TWSclient::releaseParts()
{
    // Needs m_parts to exist, which both callers check first. A list that was handed out, or a
    // count of refused lines, keeps the parts alive.
    const Parts& p = *m_parts;
    if (!p.connection && !p.data && !p.refused && !p.list && p.text.isEmpty() && p.ends.isEmpty())
        m_parts.reset();
}

bool TWSclient::onlyDeparted(const QString& guid) const
{
    // Open lines give false because takeDeparted() carries packed lines only and would lose them;
    // settleInfo() has to come first.
    return FGuid == guid && !UIData && !Connection() && !data() && (!m_parts || m_parts->ends.isEmpty());
}

TWSclient::Departed TWSclient::takeDeparted()
{
    // The count of refused lines is read here, before the parts that hold it are freed.
    Departed departed{FServer, std::move(m_packed), droppedInfoLines()};
    m_packed = PackedLines();
    m_parts.reset();
    return departed;
}

TWSclient* TWSclient::fromDeparted(const QString& guid, Departed departed)
{
    // Has no parent, so the caller owns the record.
    auto* record = new TWSclient;
    record->FGuid = guid;
    record->FServer = std::move(departed.server);
    record->m_packed = std::move(departed.lines);
    // Parts are made only for a count worth keeping, which leaves most of the saving of the packed
    // form intact.
    if (departed.refused)
        record->parts().refused = departed.refused;
    return record;
}

twsMessage* TWSclient::NewMsg()
{
    auto* msg = new twsMessage;
    msg->setGuid(FGuid);
    return msg;
}

void TWSclient::SendGuid()
{
    // NewMsg() hands over ownership, and the message is freed here on return.
    std::unique_ptr<twsMessage> msg(NewMsg());
    msg->setKind(QLatin1String(twsMessage::mkGuid));
    msg->setDataString(FGuid);
    const QString text = vornj(msg.get());
    if (QWebSocket* connection = Connection())
        connection->sendTextMessage(text);
}

void TWSclient::Send(const QString&, QObject*, const QString&)
{
}
void TWSclient::SendFN(const QString&, QObject*)
{
}
void TWSclient::SendFNWait(const QString&, QObject*)
{
}
void TWSclient::SendWait(const QString&, QObject*, const QString&)
{
}

namespace {

// Bytes of text in UTF-8, a lone surrogate counted as the U+FFFD that stands for it.
qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A pair is two UTF-16 units but one character of four bytes, so the low half is
            // skipped.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

// The text with each surrogate without its pair (which has no UTF-8 form) made U+FFFD; null when
// it has none.
QString withoutLoneSurrogates(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
        } else if (QChar::isSurrogate(c)) {
            // The copy is made at the first lone surrogate only; text without one costs no
            // allocation.
            if (out.isNull())
                out = text.toString();
            // One unit replaces one unit, so i stays valid for both out and text.
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

} // namespace

TWSclient::InfoAdded TWSclient::addInfo(QStringView text, qsizetype maxBytes, qsizetype maxLines)
{
    // Lines end at CR LF, LF or CR; a last line without an end counts too.
    InfoAdded added;
    // Must come before appending: new ends are offsets into the whole text, and readers would go
    // on preferring a packed block.
    unpackInfo();
    Parts& lines = parts();
    auto take = [&](QStringView piece) {
        // Measured before any replacement, yet equal to what is stored, as a lone surrogate and
        // U+FFFD both count three bytes.
        const qsizetype bytes = utf8Size(piece);
        // A refused line does not stop later ones: with 8 of 10 bytes used, a line of 5 is refused
        // and a following line of 2 is kept. The last test keeps each end within quint32.
        if (lines.ends.size() < maxLines && lines.text.size() + bytes <= maxBytes
            && lines.text.size() + bytes <= qsizetype(std::numeric_limits<quint32>::max())) {
            const QString replaced = withoutLoneSurrogates(piece);
            const QStringView line = replaced.isNull() ? piece : QStringView(replaced);
            lines.text += line.toUtf8();
            lines.ends.append(quint32(lines.text.size()));
            if (lines.listMade)
                lines.list->add(line.toString());
            // Gathers only the kept lines, each ended by CR LF whatever end it had; these ends are
            // not stored and do not count towards maxBytes.
            added.text += line;
            added.text += QLatin1String("\r\n");
            ++added.kept;
        } else {
            ++added.refused;
        }
    };
    forEachLine(text, take);
    // Adds this call's refusals to the record's running total, which droppedInfoLines() reports.
    lines.refused += added.refused;
    return added;
}

} // namespace vorn
