#pragma once

#include "FileServiceTypes.h"

#include "server/rest/RestJson.h"

#include <QByteArray>
#include <QString>

#include <cstring>
#include <vector>

namespace vorn {

// The JSON text of the records of one listing, made straight from a record's members with the
// bytes the answer writer makes from its properties, one item at a time. Made for one listing that
// refills one record: the fields of its ancestors (which a listing never sets) are read once, from
// the first record; the texts of times are kept while neighbouring records share them.
class ListingRecordText {
public:
    // Writes r as the next item of out.
    void write(const TbsFile& r, rest::JsonItemWriter& out);

private:
    enum Member { Ancestors, Fullfn, Exists, Size, Attr, IsDir, OnClient, Downloaded, Error, DlSkipped, WriteTimeS,
                  AccessTimeS, CreateTimeS, CheckTimeS, SvWrite, SvAccess, SvCreate, SvCheck };
    struct Field {
        Member member;
        QByteArray prefix; // the separator, the line's indentation and the quoted name
        QByteArray text;   // an ancestor's field: its value
    };
    // A time text of the records, kept as JSON while the records share it.
    struct KeptText {
        QString text;
        QByteArray json;
    };

    void prepare(const TbsFile& r, int level);
    void put(const char* data, qsizetype size)
    {
        if (m_size + size > m_text.size())
            grow(size);
        std::memcpy(m_text.data() + m_size, data, std::size_t(size));
        m_size += size;
    }
    void grow(qsizetype size);
    void put(const QByteArray& bytes) { put(bytes.constData(), bytes.size()); }
    void putBool(bool b);
    void putNumber(qint64 n);
    void putString(const QString& text);
    void putKept(KeptText& kept, const QString& text);
    void putIsoTime(double days);

    bool m_prepared = false;
    std::vector<Field> m_fields;
    QByteArray m_idPrefix; // "{", the first member's line and "\"$id\": "
    QByteArray m_end;      // the object's closing line
    KeptText m_kept[4];
    qint64 m_day = 0;       // of m_dayText
    QByteArray m_dayText;   // "yyyy-mm-dd" of m_day, empty until made
    QByteArray m_text;      // the record's text (m_size bytes of it)
    qsizetype m_size = 0;
    QByteArray m_escaped;   // a string that needs escapes
};

} // namespace vorn
