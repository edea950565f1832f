#include "PackedLines.h"

#include <cstring>

namespace vorn {

namespace {

// Words of a block of count lines whose text has textBytes bytes.
size_t blockWords(qsizetype count, qsizetype textBytes)
{
    return size_t(1 + count) + (size_t(textBytes) + sizeof(quint32) - 1) / sizeof(quint32);
}

} // namespace

PackedLines::PackedLines(QByteArrayView text, const quint32* ends, qsizetype count)
{
    if (count <= 0)
        return;
    m_block.reset(new quint32[blockWords(count, text.size())]);
    m_block[0] = quint32(count);
    std::memcpy(m_block.get() + 1, ends, size_t(count) * sizeof(quint32));
    if (!text.isEmpty()) // lines that are all empty have no text
        std::memcpy(m_block.get() + 1 + count, text.data(), size_t(text.size()));
}

qsizetype PackedLines::heldBytes() const
{
    return m_block ? qsizetype(blockWords(count(), textBytes()) * sizeof(quint32)) : 0;
}

QString PackedLines::line(qsizetype i) const
{
    if (i < 0 || i >= count())
        return {};
    const qsizetype start = i ? m_block[i] : 0;
    return QString::fromUtf8(text() + start, m_block[i + 1] - start);
}

} // namespace vorn
