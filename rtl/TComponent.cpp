/*
 * Builds trees of named components on QObject parenthood, so lookups scan the direct children and
 * no separate list has to be kept in step.
 */
#include "TComponent.h"

namespace vorn {

TComponent::TComponent(TComponent* owner)
    : TPersistent(owner)
{
}

TComponent::~TComponent() = default;

TComponent* TComponent::owner() const
{
    // Null also when the parent is not a TComponent.
    return qobject_cast<TComponent*>(parent());
}

void TComponent::setName(const QString& name)
{
    m_name = name;
    setObjectName(name);
}

QList<TComponent*> TComponent::components() const
{
    QList<TComponent*> out;
    for (QObject* child : children()) {
        if (auto* c = qobject_cast<TComponent*>(child))
            out.append(c);
    }
    return out;
}

TComponent* TComponent::findComponent(QStringView name) const
{
    if (name.isEmpty())
        return nullptr;
    for (QObject* child : children()) {
        auto* c = qobject_cast<TComponent*>(child);
        // With duplicate names the first child in order wins; grandchildren are not searched.
        if (c && QStringView(c->m_name).compare(name, Qt::CaseInsensitive) == 0)
            return c;
    }
    return nullptr;
}

} // namespace vorn
