/*
 * Implements a string list with an optional object pointer beside each line, two text forms and
 * name=value access. Strings and objects sit in parallel lists, and the object list grows only
 * when a non-null object is attached. Both text setters clear strings and objects before they
 * append the parsed items. Name lookups split an item at its first equals sign.
 */
#include "TStringList.h"

#include "TextLines.h"

namespace vorn {

TStrings::TStrings(QObject* parent)
    : TPersistent(parent)
{
}

TStrings::~TStrings() = default;

qsizetype TStrings::indexOf(const QString& s) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].compare(s, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStrings::text() const
{
    // An empty list gives empty text, while a list of one empty string gives a single CR LF, so
    // the two stay distinct.
    QString out;
    for (const QString& s : m_items) {
        out += s;
        out += QLatin1String("\r\n");
    }
    return out;
}

void TStrings::setText(const QString& text)
{
    clear();
    forEachLine(text, [this](QStringView line) { m_items.append(line.toString()); });
}

QString TStrings::commaText() const
{
    QString out;
    for (qsizetype k = 0; k < m_items.size(); ++k) {
        if (k)
            out += u',';
        const QString& s = m_items[k];
        // A lone empty item is written as a pair of quotes; bare, it would read back as an empty
        // list.
        bool quote = s.isEmpty() && m_items.size() == 1;
        for (QChar c : s) {
            if (c.unicode() <= u' ' || c == u',' || c == u'"') {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out += s;
            continue;
        }
        out += u'"';
        // For example, the item a"b is written as "a""b".
        for (QChar c : s) {
            if (c == u'"')
                out += u'"';
            out += c;
        }
        out += u'"';
    }
    return out;
}

void TStrings::setCommaText(const QString& text)
{
    clear();
    const qsizetype n = text.size();
    qsizetype i = 0;
    // Blanks are every character up to the space, NUL included: an unquoted item ends at each of them.
    auto skipBlanks = [&] {
        while (i < n && text[i].unicode() <= u' ')
            ++i;
    };
    skipBlanks();
    // Traced on a "b c",,d the loop yields four items: a, then b c, then an empty one between the
    // commas, then d. A blank alone separates items as well as a comma does.
    while (i < n) {
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    // A doubled quote stands for one quote character and does not close the item.
                    // If no closing quote comes, the item runs to the end of the text.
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
            while (i < n && text[i].unicode() > u' ' && text[i] != u',')
                ++i;
            item = text.mid(s, i - s);
        }
        m_items.append(item);
        skipBlanks();
        if (i < n && text[i] == u',') {
            ++i;
            skipBlanks();
            // A trailing comma announces one more, empty item, so a, gives two items.
            if (i == n)
                m_items.append(QString());
        }
    }
}

QString TStrings::name(qsizetype i) const
{
    const QString& s = m_items.at(i);
    const qsizetype eq = s.indexOf(u'=');
    return eq < 0 ? QString() : s.left(eq);
}

qsizetype TStrings::indexOfName(const QString& name) const
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        const qsizetype eq = m_items[i].indexOf(u'=');
        // Items without an equals sign do not match, even for an empty name; the item =x does
        // match an empty name.
        if (eq >= 0 && QStringView(m_items[i]).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString TStrings::value(const QString& name) const
{
    const qsizetype i = indexOfName(name);
    // With the item a=b=c the value of a is b=c. A missing name and an empty value both give an
    // empty string.
    return i < 0 ? QString() : m_items[i].mid(m_items[i].indexOf(u'=') + 1);
}

void TStrings::setValue(const QString& name, const QString& value)
{
    // The first match is replaced in place, so it keeps its position and attached object, but its
    // name takes the letter case passed in.
    const qsizetype i = indexOfName(name);
    if (i < 0)
        m_items.append(name + u'=' + value);
    else
        m_items[i] = name + u'=' + value;
}

bool TStrings::assign(const TPersistent* source)
{
    if (auto* other = qobject_cast<const TStrings*>(source)) {
        m_items = other->m_items;
        // Only the pointers are copied; both lists then refer to the same objects.
        m_objects = other->m_objects;
        return true;
    }
    return false;
}

void TStrings::setObject(qsizetype i, QObject* object)
{
    Q_ASSERT(i >= 0 && i < m_items.size());
    // Setting index 3 on an empty object list grows it to four entries, the first three null. A
    // null object past the end needs no entry.
    if (i >= m_objects.size()) {
        if (!object)
            return;
        m_objects.resize(i + 1, nullptr);
    }
    m_objects[i] = object;
}

void TStrings::addObject(const QString& s, QObject* object)
{
    m_items.append(s);
    if (object)
        setObject(m_items.size() - 1, object);
}

TStringList::TStringList(QObject* parent)
    : TStrings(parent)
{
}

TStringList::~TStringList() = default;

} // namespace vorn
