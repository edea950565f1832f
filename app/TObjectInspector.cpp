/*
 * Lists a QObject's readable properties through Qt's meta-object system, one row each.
 * setInspected() stores the object and calls RebuildList(), which reads the values afresh and
 * turns them into text, enums by key name and the rest through valueText(). The rows are a
 * snapshot: a later property change shows only after another rebuild.
 */
#include "TObjectInspector.h"

#include "core/ClassRegistry.h"
#include "core/Properties.h"
#include "logging/LogVar.h"
#include "rtl/TStringList.h"

#include <QHeaderView>
#include <QMetaProperty>

namespace vorn {

TObjectInspector::TObjectInspector(QWidget* parent)
    : QTreeWidget(parent)
{
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    setRootIsDecorated(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

void TObjectInspector::setInspected(QObject* object)
{
    m_inspected = object;
    RebuildList();
}

QString TObjectInspector::valueText(const QVariant& value)
{
    // An object is not followed into its own properties: a string list shows its comma text,
    // another object its class name in brackets.
    if (value.metaType().flags() & QMetaType::PointerToQObject) {
        QObject* object = value.value<QObject*>();
        if (!object)
            return QStringLiteral("(nil)");
        if (auto* list = qobject_cast<TStrings*>(object))
            return list->commaText();
        return QStringLiteral("(%1)").arg(vornClassName(object));
    }
    try {
        return VariantToStr(value);
    } catch (const std::exception&) {
        return value.toString();
    }
}

void TObjectInspector::RebuildList()
{
    setUpdatesEnabled(false);
    clear();
    // The guarded pointer turns null when the object is destroyed, so a rebuild then leaves the
    // list empty.
    if (QObject* object = m_inspected.data()) {
        const QMetaObject* meta = object->metaObject();
        QList<QTreeWidgetItem*> rows;
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            if (qstrcmp(p.name(), "objectName") == 0 || !p.isReadable())
                continue;
            QString text;
            if (p.isEnumType()) {
                const QMetaEnum e = p.enumerator();
                const int n = p.read(object).toInt();
                // Combined flags give their keys joined by a bar, a plain enum gives one key, and
                // a plain value without a key gives an empty text.
                text = QString::fromLatin1(e.isFlag() ? e.valueToKeys(n) : QByteArray(e.valueToKey(n)));
            } else {
                text = valueText(p.read(object));
            }
            rows.append(new QTreeWidgetItem(QStringList{QString::fromLatin1(p.name()), text}));
        }
        addTopLevelItems(rows);
    }
    setUpdatesEnabled(true);
}

} // namespace vorn
