#pragma once

#include <QObject>

namespace vorn {

// Copies the published properties of source into target (same class or a descendant of it):
// scalar values are written; an object property whose target and source both hold a TPersistent
// is assigned into the target's object (or, when that class has no assign of its own and both are of
// one class, copied the same way); any other object property takes the source's pointer.
// Read-only properties are left alone.
void copyPublishedProperties(QObject* target, const QObject* source);

} // namespace vorn
