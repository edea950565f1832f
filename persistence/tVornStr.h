#pragma once

#include "rtl/TStringList.h"

#include <QChar>
#include <QString>

namespace vorn {

class tLogTest;

// A string list with a delimiter and the non-strict delimited text of the platform's lists: on
// splitting, the delimiter and any run of characters up to the blank (code 32) separate elements,
// leading ones are skipped, and an element may be enclosed in double quotes (inner ones doubled);
// on joining, an element holding a character up to the blank, a double quote or the delimiter is
// enclosed in double quotes.
class TDelimitedStringList : public TStringList {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TDelimitedStringList(QObject* parent = nullptr);
    ~TDelimitedStringList() override;

    QChar delimiter() const { return m_delimiter; }
    void setDelimiter(QChar value) { m_delimiter = value; }
    QString delimitedText() const;
    void setDelimitedText(const QString& text);

private:
    QChar m_delimiter = u',';
};

// Operations on delimited text.
class tVornStr {
public:
    tVornStr() = delete;

    // A new list of the elements of s split at delim; the caller owns it.
    static TDelimitedStringList* sep(const QString& s, QChar delim);
    // Removes the element at aIndex (-1: the last) and answers the rest joined with the list's
    // delimiter. Raises vorn::Exception for an index outside the list.
    static QString chop(TDelimitedStringList* sl, int aIndex);
    // chop of sep(s, delim).
    static QString chop(const QString& s, QChar delim, int aIndex);
    // A new list: for each path of sl, in order, all its shorter prefixes at sl's delimiter, longest
    // first ("root.a.b" adds "root.a" and "root"). The caller owns it.
    static TDelimitedStringList* Spider(const TDelimitedStringList* sl);

    static tLogTest* ostel();
};

} // namespace vorn
