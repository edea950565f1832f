#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace vorn::rest {

// Not json/VornJSONReader: bodies are UTF-8 JSON text of any depth up to 512, read into QJsonValue
// for the parameters, while the library's reader keeps its own grammar (255 levels, a root object
// or array only, the library's error texts). It is also quicker here, measured by
// bench/rest/bench_rest_json (three parameters among 1,000 other members, 44 KB): this scanner
// 0.13-0.16 ms, VornJSONReader pulling the same 0.18-0.20 ms, the document model 0.9-1.3 ms.
//
// Reads the members of a JSON object body that name parameters, without building the rest:
// the whole text is checked, but only the wanted values are made, so a large body of small
// values costs little more than its own size. wanted holds lower-case names; out gets each
// found member under its lower-case name, the first of names that differ only in letter case.
// False when the text is not one JSON object.
bool readJsonMembers(QByteArrayView text, const QStringList& wanted, QHash<QString, QJsonValue>& out);

} // namespace vorn::rest
