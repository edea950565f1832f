#pragma once

#include <QList>
#include <QObject>

namespace vorn {

// The plain list of objects. It frees the items it was given to own (takeOwnership) when they
// are removed or the list is freed; other items are only referred to.
class TList : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TList(QObject* parent = nullptr);
    ~TList() override;

    int count() const { return int(m_items.size()); }
    QObject* at(int index) const { return m_items.at(index); }
    const QList<QObject*>& items() const { return m_items; }

    void add(QObject* item, bool takeOwnership = false);
    void clear();

private:
    QList<QObject*> m_items;
};

} // namespace vorn
