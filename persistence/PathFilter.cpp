/*
 * Decides for the JSON writer and reader which properties take part, by matching dotted paths
 * against an exclude or an include list. CheckProp builds the path, drops the item index inside
 * lists, applies the event switch and then the mode, and traces the outcome. Include mode also
 * asks CheckWild, which uses the prefixes that GetWildIncs last collected, so GetWildIncs has to
 * run again after the mode or the list changes.
 */
#include "PathFilter.h"

#include "logging/LogTest.h"

#include <algorithm>

namespace vorn {

namespace {

inline char16_t asciiUpper(char16_t c)
{
    // Only a to z change, so other letters must match exactly, whatever their case.
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

bool asciiEqualsIgnoreCase(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (asciiUpper(a[i].unicode()) != asciiUpper(b[i].unicode()))
            return false;
    }
    return true;
}

bool asciiStartsWithIgnoreCase(QStringView s, QStringView prefix)
{
    return s.size() >= prefix.size() && asciiEqualsIgnoreCase(s.left(prefix.size()), prefix);
}

// Entity-style names such as "eacute" and "Eacute" differ in case alone and would otherwise count
// as equal. The fragments are searched anywhere and in lower case only, so "root.Strings" (holding
// "ring") needs an exact match as well.
bool needsExactCase(QStringView text)
{
    static const char16_t* const fragments[] = {u"cute", u"grave", u"uml", u"circ", u"tilde", u"ring", u"cedil"};
    for (const char16_t* f : fragments) {
        if (text.contains(QStringView(f)))
            return true;
    }
    return false;
}

bool lessIgnoreCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

} // namespace

qsizetype findPropertyEntry(const VornExcludePropertyListArray& list, QStringView text)
{
    // The searched text decides this, not the list entry, so one rule holds for the whole search.
    const bool exact = needsExactCase(text);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (exact ? QStringView(list[i]) == text : asciiEqualsIgnoreCase(list[i], text))
            return i;
    }
    return -1;
}

QString ChopIndex(const QString& path, QStringView indexMark)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = path.indexOf(indexMark, from);
        if (at < 0)
            return path;
        qsizetype end = at + indexMark.size();
        const qsizetype digits = end;
        while (end < path.size() && path[end].unicode() >= u'0' && path[end].unicode() <= u'9')
            ++end;
        // Digits must follow the mark and end the segment. In "root.Items.Item0.Name" the mark at
        // 4 is followed by "s" and is passed over; the one at 10 is followed by "0" and ".", so
        // left(10) and mid(16) give "root.Items.Name".
        if (end > digits && (end == path.size() || path[end] == u'.'))
            return path.left(at) + path.mid(end);
        from = at + 1;
    }
}

VornPathFilter::VornPathFilter(Side side)
    : m_side(side)
{
}

VornPathFilter::~VornPathFilter() = default;

tLogTest* VornPathFilter::logger() const
{
    return ostelCFG(m_side == WriterSide ? QStringLiteral("VornWriter") : QStringLiteral("VornReader"));
}

void VornPathFilter::setMode(int mode)
{
    // Any number is stored; one other than 0, 1 or 2 is not traced and lets CheckProp keep
    // properties as mode 0 does.
    m_mode = mode;
    switch (mode) {
    case 0:
        DoLog(QStringLiteral("MODE 0 (default)"));
        break;
    case 1:
        DoLog(QStringLiteral("MODE 1 (Pelm Ex Mode)"));
        break;
    case 2:
        DoLog(QStringLiteral("MODE 2 (Pelm Inc Mode)"));
        break;
    default:
        break;
    }
}

void VornPathFilter::setExcludeEvents(bool value)
{
    m_excludeEvents = value;
    DoLog(value ? QStringLiteral("Exclude Events TRUE") : QStringLiteral("Exclude Events FALSE"));
}

void VornPathFilter::GetWildIncs()
{
    static const VornExcludePropertyListArray none;
    const VornExcludePropertyListArray& source = m_mode == 2 ? incProps : m_mode == 1 ? exProps : none;
    QStringList prefixes;
    for (const QString& entry : source) {
        if (entry.isEmpty() || !entry.endsWith(u'*'))
            continue;
        const QString prefix = entry.left(entry.size() - 1);
        // Insertion at the lower bound keeps the list sorted. The duplicate test compares the same
        // way as the ordering, and the first spelling of a prefix stays.
        const auto at = std::lower_bound(prefixes.begin(), prefixes.end(), prefix, lessIgnoreCase);
        if (at == prefixes.end() || at->compare(prefix, Qt::CaseInsensitive) != 0)
            prefixes.insert(at, prefix);
    }
    m_wildIncs.setItems(prefixes);
    if (tLogTest* l = logger())
        l->Send(m_side == WriterSide ? QStringLiteral("Wildincs") : QStringLiteral("WildIncs"), &m_wildIncs);
}

bool VornPathFilter::CheckWild(const QString& path)
{
    // Extra trace for writer paths holding "vornmonitor" in exactly this case: each prefix tried
    // is sent to the logger, up to the one that matches.
    const bool monitor = m_side == WriterSide && path.contains(QLatin1StringView("vornmonitor"));
    for (const QString& prefix : m_wildIncs.items()) {
        if (monitor) {
            if (tLogTest* l = logger())
                l->Send(QStringLiteral("WILD:") + path, QVariant(prefix.toLower()), vornNormal);
        }
        // An empty prefix, which the entry "*" leaves, would match every path and is passed over.
        // The match need not end at a dot: "root.Font" also takes "root.Fonts.Size".
        if (!prefix.isEmpty() && asciiStartsWithIgnoreCase(path, prefix))
            return true;
    }
    return false;
}

bool VornPathFilter::CheckProp(QObject* object, const QString& propName, bool isEvent, const QString& jsonFullName,
    const QString& jsonObjName)
{
    // Stays true until a rule says otherwise, so an exception before the decision keeps the
    // property.
    bool keep = true;
    try {
        const QString fullPath = jsonFullName + u'.' + propName;
        // Inside a list item the index is dropped, so one entry covers all items:
        // "root.files.Item3.Size" is looked up as "root.files.Size". propList and the trace still
        // get the full path.
        const QString filterPath = jsonObjName.isEmpty() ? fullPath : ChopIndex(fullPath);
        if (m_side == ReaderSide)
            DoLog(QStringLiteral("PROPP: ") + fullPath);
        QString reason;
        bool eventOut = false;
        // Comes before the modes, so an event is dropped even when the include list names it.
        if (m_excludeEvents && isEvent) {
            keep = false;
            eventOut = true;
            reason = QStringLiteral("   '{EXCLUDED}: exEvents ") + fullPath + QStringLiteral("',");
        } else if (m_mode == 1) {
            keep = findPropertyEntry(exProps, filterPath) < 0;
            if (!keep)
                reason = QStringLiteral("   '{EXCLUDED}: ISin ExProps ") + filterPath + QStringLiteral("',");
        } else if (m_mode == 2) {
            // Whole entries are tried first; the prefixes count only when none is equal.
            keep = findPropertyEntry(incProps, filterPath) >= 0 || CheckWild(filterPath);
            if (!keep)
                reason = QStringLiteral("   '{EXCLUDED}: NOTin IncProps ") + filterPath + QStringLiteral("',");
        }
        if (m_side == WriterSide && doPropList && keep)
            propList.addObject(fullPath, object);

        // Each switch can only narrow the trace. An event dropped by the event switch needs
        // logEvents too, and logOnlyExcluded hides the properties that are kept.
        bool show = log;
        if (show && eventOut)
            show = logEvents;
        if (show && logOnlyExcluded)
            show = !keep;
        if (show) {
            DoLog(QString());
            if (m_side == WriterSide)
                DoLog(QStringLiteral("PFN TO CHECK: ") + filterPath);
            DoLog(QStringLiteral("Full Name: \"") + fullPath + u'"');
            if (!reason.isEmpty())
                DoLog(reason);
            DoLog((m_side == WriterSide ? QStringLiteral("   Writer ffullname: ") : QStringLiteral("   Reader ffullname: "))
                + jsonFullName);
            DoLog(QStringLiteral("   pname: ") + propName);
            if (!jsonObjName.isEmpty())
                DoLog(QStringLiteral("   **CHOPPEDLSIT: ") + filterPath);
        }
    } catch (const std::exception& e) {
        // An error is reported but not passed on, so one property cannot stop the whole read or
        // write; a decision already made stands.
        const QString message = exceptionMessage(e);
        if (tLogTest* l = logger())
            l->error(QStringLiteral("CheckProp"), QVariant(message), vornError);
        DoLog(QStringLiteral("   ERROR - ") + message);
    }
    return keep;
}

} // namespace vorn
