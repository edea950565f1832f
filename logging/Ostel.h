#pragma once

// The per-class logger entry for code that only logs: the levels, the logger lookups and the common
// sending calls, without the logger's full declaration (logging/LogTest.h).

#include <QString>
#include <QVariant>

#include <type_traits>
#include <typeinfo>

class QObject;

namespace vorn {

// The level a caller logs at.
enum TLevel { vornNormal = 0, vornError = 1, vornWarn = 2 };

class tLogTest;

// The logger of the object's class.
tLogTest* ostel(const QObject* object);

// The logger of a class named as text.
tLogTest* ostelCFG(const QString& className);

// The logger of a C++ type's unqualified class name.
tLogTest* ostelForType(const std::type_info& type);

// The logger of a plain C++ object's dynamic class.
template <class T>
    requires(!std::is_base_of_v<QObject, T>)
tLogTest* ostel(const T* object)
{
    return ostelForType(object ? typeid(*object) : typeid(T));
}

// The global logger, outside the registry, made enabled.
tLogTest* globalOstel();

// logger->Send(s, v, level) and logger->error(s, v, level); a null logger does nothing.
void ostelSend(tLogTest* logger, const QString& s, const QVariant& v, TLevel level = vornNormal);
void ostelError(tLogTest* logger, const QString& s, const QVariant& v, TLevel level = vornError);

} // namespace vorn
