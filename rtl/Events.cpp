/*
 * Recognises methods by their moc tag and translates between such a method and its name.
 */
#include "Events.h"

#include <cstring>

namespace vorn {

bool isEventHandler(const QMetaMethod& method)
{
    return method.isValid() && std::strcmp(method.tag(), "VORN_HANDLER") == 0;
}

QMetaMethod findEventHandler(const QMetaObject* meta, QStringView name)
{
    if (!meta || name.isEmpty())
        return {};
    // Runs from the highest index down, so a derived class's handler wins over an ancestor's of
    // the same name. QObject's own methods are left out.
    for (int i = meta->methodCount() - 1; i >= QObject::staticMetaObject.methodCount(); --i) {
        const QMetaMethod m = meta->method(i);
        if (isEventHandler(m) && QLatin1StringView(m.name()).compare(name, Qt::CaseInsensitive) == 0)
            return m;
    }
    return {};
}

QString eventHandlerName(const QMetaObject* meta, const TMethod& handler)
{
    if (!meta || !handler.code.isValid() || !isEventHandler(handler.code))
        return {};
    const QMetaObject* owner = handler.code.enclosingMetaObject();
    // The handler counts only if its declaring class is meta or an ancestor.
    for (const QMetaObject* m = meta; m; m = m->superClass()) {
        if (m == owner)
            return QString::fromLatin1(handler.code.name());
    }
    return {};
}

} // namespace vorn
