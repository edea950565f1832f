/*
 * Converts between a list of strings and one line of delimited text, and shortens such text by
 * whole elements. sep parses a text, and the text form of chop parses, removes one element and
 * joins the rest again. Spider repeats that cut to collect the shorter prefixes of each path.
 * These round trips rely on delimitedText quoting what setDelimitedText would otherwise split.
 */
#include "persistence/tVornStr.h"

#include "logging/LogTest.h"

#include <memory>

namespace vorn {

TDelimitedStringList::TDelimitedStringList(QObject* parent)
    : TStringList(parent)
{
}

TDelimitedStringList::~TDelimitedStringList() = default;

QString TDelimitedStringList::delimitedText() const
{
    // A lone empty element is written as a pair of quotes, because empty text reads back as a list
    // without elements.
    const QStringList& list = items();
    if (list.size() == 1 && list.first().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype k = 0; k < list.size(); ++k) {
        if (k)
            out += m_delimiter;
        const QString& s = list[k];
        bool quote = false;
        for (QChar c : s) {
            if (c.unicode() <= u' ' || c == u'"' || c == m_delimiter) {
                // A NUL ends the scan without quoting, as the platform's lists do.
                quote = c.unicode() != 0;
                break;
            }
        }
        if (!quote) {
            out += s;
            continue;
        }
        out += u'"';
        for (QChar c : s) {
            // An inner quote is doubled: a"b is written as "a""b".
            if (c == u'"')
                out += u'"';
            out += c;
        }
        out += u'"';
    }
    return out;
}

void TDelimitedStringList::setDelimitedText(const QString& text)
{
    clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        // Code 0 is not skipped, since it ends the whole text in the loop below.
        while (i < n && text[i].unicode() >= 1 && text[i].unicode() <= u' ')
            ++i;
    };
    skipBlanks();
    while (i < n && text[i].unicode() != 0) {
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    // Two quotes in a row stand for one inside the element; a single one closes
                    // it. Without a closing quote the element takes the rest of the text.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const qsizetype s = i;
            // A blank ends an unquoted element just as the delimiter does: "a b,c" gives a, b and
            // c.
            while (i < n && text[i].unicode() > u' ' && text[i] != m_delimiter)
                ++i;
            item = text.mid(s, i - s);
        }
        add(item);
        skipBlanks();
        if (i < n && text[i] == m_delimiter) {
            ++i;
            // A delimiter as the very last character adds an empty element, so "a," gives two. The
            // test runs before blanks are skipped, so "a, " gives one.
            if (i == n)
                add(QString());
            skipBlanks();
        }
    }
}

TDelimitedStringList* tVornStr::sep(const QString& s, QChar delim)
{
    auto* list = new TDelimitedStringList;
    // The delimiter has to be set before the text, which is split on assignment.
    list->setDelimiter(delim);
    list->setDelimitedText(s);
    return list;
}

QString tVornStr::chop(TDelimitedStringList* sl, int aIndex)
{
    const qsizetype index = aIndex == -1 ? sl->count() - 1 : aIndex;
    // Also catches -1 on an empty list, where the index stays -1.
    if (index < 0 || index >= sl->count())
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    sl->removeAt(index);
    return sl->delimitedText();
}

QString tVornStr::chop(const QString& s, QChar delim, int aIndex)
{
    std::unique_ptr<TDelimitedStringList> list(sep(s, delim));
    globalOstel()->Send(QStringLiteral("ChoppedList delim: ") + delim, list.get());
    return chop(list.get(), aIndex);
}

TDelimitedStringList* tVornStr::Spider(const TDelimitedStringList* sl)
{
    // Held by a unique_ptr so that an exception from chop does not leak the list. It keeps the
    // default comma as its delimiter, not that of sl.
    auto result = std::make_unique<TDelimitedStringList>();
    const QChar delim = sl->delimiter();
    tLogTest* flog = globalOstel();
    for (const QString& element : sl->items()) {
        flog->Send(QStringLiteral("********Item*********"), QVariant(element), vornNormal);
        QString path = element;
        // Each cut takes one element off, so a path has no more cuts than elements; the bound
        // only guards against text that does not read back as it was joined.
        qsizetype cuts = std::unique_ptr<TDelimitedStringList>(sep(element, delim))->count();
        // With "." as delimiter, "root.a.b" gives "root.a", then "root", where no delimiter is
        // left and the loop ends.
        while (path.contains(delim) && cuts-- > 0) {
            path = chop(path, delim, -1);
            flog->Send(QStringLiteral("Chopped"), QVariant(path), vornNormal);
            result->add(path);
        }
    }
    return result.release();
}

tLogTest* tVornStr::ostel()
{
    return ostelCFG(QStringLiteral("tVornStr"));
}

} // namespace vorn
