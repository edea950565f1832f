#pragma once

#include "TPersistent.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace vorn {

// A named object with an owner. The owner owns its components (it is their QObject parent)
// and finds them by name.
class TComponent : public TPersistent {
    Q_OBJECT
    Q_PROPERTY(QString Name READ name WRITE setName)
public:
    Q_INVOKABLE explicit TComponent(vorn::TComponent* owner = nullptr);
    ~TComponent() override;

    TComponent* owner() const;

    const QString& name() const { return m_name; }
    void setName(const QString& name);

    // The owned components, in the order they were made.
    QList<TComponent*> components() const;
    // The owned component of that name, letter case ignored; null when none or name is empty.
    TComponent* findComponent(QStringView name) const;

private:
    QString m_name;
};

} // namespace vorn
