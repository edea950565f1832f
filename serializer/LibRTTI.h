#pragma once

// The property lister: names and dotted paths of an object's properties.

#include "rtl/TPersistent.h"
#include "rtl/TStringList.h"

#include <QString>

#include <memory>

namespace vorn {

class TaRTTI : public TPersistent {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TaRTTI(QObject* parent = nullptr);
    ~TaRTTI() override;

    // The names of every property of the object's class, public and published, events included:
    // the class's own first, then the inherited ones. Null for nil or the lister itself.
    std::unique_ptr<TStringList> GetProps(const QObject* CheckObject) const;
    // The published, readable, non-event property names of the object's class and, below every
    // property of a class type, the dotted paths of the properties that class declares itself.
    // Empty for nil or the lister itself.
    std::unique_ptr<TStringList> GetPropsR(const QObject* CheckObject) const;
    // The named property's value as text: numbers in decimal, enumerations by name, strings as
    // they are; empty for nil, the lister itself or a name the class does not have.
    QString GetPropVal(const QObject* aobject, const QString& aPropname) const;
};

// The process's lister.
TaRTTI* aRTTI();

} // namespace vorn
