#pragma once

#include "core/TStringList.h"
#include "core/VornException.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <type_traits>
#include <typeinfo>

namespace vorn {

// The level a caller logs at.
enum TLevel { vornNormal = 0, vornError = 1, vornWarn = 2 };

// The logger of one class: switched per class name, turns values into record text.
class tLogTest : public QObject {
    Q_OBJECT
public:
    explicit tLogTest(bool aenabled, QObject* parent = nullptr);
    ~tLogTest() override;

    void Send(const QVariant& v, TLevel level = vornNormal);
    void Send(const QVariant& v, const QObject* aobject, TLevel level = vornNormal);
    void Send(const QString& s, const QVariant& v, TLevel level);
    void Send(const QString& s, const TStrings* list);

    void error(const QVariant& v, TLevel level = vornError);
    void error(const QString& s, const QVariant& v, TLevel level = vornError);

    bool Enabled() const;
    void setEnabled(bool value);

private:
    bool m_enabled = false;
};

// The logger of the object's class.
tLogTest* ostel(const QObject* object);

// The logger of a class named as text.
tLogTest* ostelCFG(const QString& className);

// The logger of a plain C++ object's dynamic class.
template <class T>
    requires(!std::is_base_of_v<QObject, T>)
tLogTest* ostel(const T* object)
{
    return ostelCFG(object ? unqualifiedTypeName(typeid(*object)) : unqualifiedTypeName(typeid(T)));
}

// The global logger, outside the registry, made enabled.
tLogTest* globalOstel();

} // namespace vorn
