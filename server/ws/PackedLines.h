#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

namespace vorn {

// Lines of text in one heap block: their number, the end of each in the text, then the text
// (UTF-8). Empty without a block.
class PackedLines {
public:
    PackedLines() = default;
    // The count lines of text (UTF-8), line i ending at ends[i].
    PackedLines(QByteArrayView text, const quint32* ends, qsizetype count);

    bool isEmpty() const { return !m_block; }
    qsizetype count() const { return m_block ? qsizetype(m_block[0]) : 0; }
    // Bytes of text, and of the block.
    qsizetype textBytes() const { return m_block ? qsizetype(m_block[m_block[0]]) : 0; }
    qsizetype heldBytes() const;
    QString line(qsizetype i) const;
    // The ends of the lines (count of them), and the text.
    const quint32* ends() const { return m_block ? m_block.get() + 1 : nullptr; }
    const char* text() const { return m_block ? reinterpret_cast<const char*>(m_block.get() + 1 + count()) : nullptr; }

private:
    std::unique_ptr<quint32[]> m_block;
};

} // namespace vorn
