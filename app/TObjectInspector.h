#pragma once

#include <QPointer>
#include <QTreeWidget>

namespace vorn {

// A read-only list of an object's published properties: name and value text.
class TObjectInspector : public QTreeWidget {
    Q_OBJECT
public:
    explicit TObjectInspector(QWidget* parent = nullptr);

    QObject* Inspected() const { return m_inspected; }
    // Shows the object (null: an empty list) and builds the list.
    void setInspected(QObject* object);
    // Reads every property again.
    void RebuildList();

    // The text a property value is shown as.
    static QString valueText(const QVariant& value);

private:
    QPointer<QObject> m_inspected;
};

} // namespace vorn
