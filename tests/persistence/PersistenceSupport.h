#pragma once

#include "TestModel.h"

#include "core/ClassRegistry.h"
#include "persistence/VornPersistence.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace ptest {

// The object's text as the default save writes it.
inline QString saveText(QObject* object)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    vorn::VornPersistence::SaveSettingsToStream(object, &buffer);
    return QString::fromUtf8(bytes);
}

// Fills object from text with the default load.
inline void loadText(QObject* object, const QString& text)
{
    QByteArray bytes = text.toUtf8();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    vorn::VornPersistence::LoadSettingsFromStream(object, &buffer);
}

// Restores the process-wide persistence settings a test changed.
struct SettingsGuard {
    SettingsGuard() { registerTestClasses(); }
    ~SettingsGuard()
    {
        vorn::VornPersistence::SetClassTypeVariable(QStringLiteral("$type"));
        vorn::VornPersistence::SetRootObject(nullptr);
        vorn::VornPersistence::SetIOReference(nullptr);
        vorn::VornPersistence::SetExcludeProperties({});
        vorn::VornPersistence::SetGExcludeComponents(false);
    }
};

} // namespace ptest
