#pragma once

#include "rtl/TStringList.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace vorn {

class tLogTest;

// Property names or dotted property paths ("root.Name", "root.Font.Size"); a trailing "*" makes
// an entry a wildcard prefix.
using VornExcludePropertyListArray = QStringList;

// Receiver of trace lines.
using tVornjLogEvent = std::function<void(const QString& text)>;

// The first entry equal to text with ASCII letter case ignored; when text holds one of the
// fragments "cute", "grave", "uml", "circ", "tilde", "ring" or "cedil", only an exactly equal
// entry counts. -1 when none.
qsizetype findPropertyEntry(const VornExcludePropertyListArray& list, QStringView text);

// path without its first item index segment (indexMark followed by one or more digits, up to the
// next "." or the end): "root.files.Item3.Size" -> "root.files.Size", "root.Items.Item0.Name" ->
// "root.Items.Name". A path without such a segment comes back unchanged.
QString ChopIndex(const QString& path, QStringView indexMark = u".Item");

// The property filter of the writer and the reader: the mode, the exclude and include lists,
// the wildcard prefixes, the event switch and the trace of every decision.
class VornPathFilter {
public:
    enum Side { WriterSide, ReaderSide };

    explicit VornPathFilter(Side side);
    ~VornPathFilter();
    VornPathFilter(const VornPathFilter&) = delete;
    VornPathFilter& operator=(const VornPathFilter&) = delete;

    int mode() const { return m_mode; }
    // 0 default, 1 exclude, 2 include; traces the mode text for 0, 1 and 2.
    void setMode(int mode);
    bool excludeEvents() const { return m_excludeEvents; }
    void setExcludeEvents(bool value);

    VornExcludePropertyListArray exProps;
    VornExcludePropertyListArray incProps;
    // Sorted, letter case ignored, no duplicates.
    const TStringList& wildIncs() const { return m_wildIncs; }

    bool log = false;
    bool logOnlyExcluded = false;
    bool logEvents = false;
    tVornjLogEvent onLog;

    // Writer side: the full path of every property kept, with its object.
    bool doPropList = true;
    TStringList propList;

    // Rebuilds the wildcard prefixes from the list of the current mode.
    void GetWildIncs();

    // The decision for one property of object. jsonFullName and jsonObjName are the JSON writer's
    // or reader's path of the current object and list item name.
    bool CheckProp(QObject* object, const QString& propName, bool isEvent, const QString& jsonFullName,
        const QString& jsonObjName);

    bool CheckWild(const QString& path);

    // Passes text to onLog while tracing is on.
    void DoLog(const QString& text) const
    {
        if (log && onLog)
            onLog(text);
    }

private:
    tLogTest* logger() const;

    Side m_side;
    int m_mode = 0;
    bool m_excludeEvents = false;
    TStringList m_wildIncs;
};

} // namespace vorn
