#pragma once

#include <QMetaMethod>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringView>

// An event handler value: a method of an object. An event is a published property of this type.
struct TMethod {
    QObject* data = nullptr;
    QMetaMethod code;

    bool assigned() const { return data && code.isValid(); }
    friend bool operator==(const TMethod& a, const TMethod& b) { return a.data == b.data && a.code == b.code; }
};

Q_DECLARE_METATYPE(TMethod)

// Marks a slot or invokable method as an event handler that stored text may name:
//   public slots: VORN_HANDLER void ButtonClick(QObject* sender);
#ifndef Q_MOC_RUN
#define VORN_HANDLER
#endif

namespace vorn {

// True when the method carries the VORN_HANDLER tag.
bool isEventHandler(const QMetaMethod& method);

// The handler method of that name (letter case ignored) declared by meta or an ancestor; invalid
// when there is none.
QMetaMethod findEventHandler(const QMetaObject* meta, QStringView name);

// The name under which handler's code is a handler method of meta's class; empty when it is none.
QString eventHandlerName(const QMetaObject* meta, const TMethod& handler);

} // namespace vorn
