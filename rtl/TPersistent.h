#pragma once

#include <QObject>

namespace vorn {

// Base of the classes whose published properties the formats carry.
class TPersistent : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TPersistent(QObject* parent = nullptr);
    ~TPersistent() override;

    // Copies source's state into this object; the base copies nothing and returns false.
    virtual bool assign(const TPersistent* source);
};

} // namespace vorn
