/*
 * Supplies the fallback assign, whose false tells callers that nothing was copied.
 */
#include "TPersistent.h"

namespace vorn {

TPersistent::TPersistent(QObject* parent)
    : QObject(parent)
{
}

TPersistent::~TPersistent() = default;

bool TPersistent::assign(const TPersistent*)
{
    return false;
}

} // namespace vorn
