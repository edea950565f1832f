#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace vorn::rest {

// Reads the members of a JSON object body that name parameters, without building the rest:
// the whole text is checked, but only the wanted values are made, so a large body of small
// values costs little more than its own size. wanted holds lower-case names; out gets each
// found member under its lower-case name, the first of names that differ only in letter case.
// False when the text is not one JSON object.
bool readJsonMembers(QByteArrayView text, const QStringList& wanted, QHash<QString, QJsonValue>& out);

} // namespace vorn::rest
