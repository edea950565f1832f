#pragma once

// What the file service tests share: request bodies, files they make, the paths an answer lists.

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace vorn::test {

// A compact JSON object of the members given.
inline QByteArray json(std::initializer_list<std::pair<const char*, QJsonValue>> members)
{
    QJsonObject o;
    for (const auto& [name, value] : members)
        o.insert(QLatin1String(name), value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(content), content.size());
}

// The "Fullfn" of every record of a listing, in the answer's order.
inline QStringList listed(const QJsonObject& list)
{
    QStringList out;
    for (const QJsonValue& v : list.value(QStringLiteral("files")).toArray())
        out << v.toObject().value(QStringLiteral("Fullfn")).toString();
    return out;
}

} // namespace vorn::test
