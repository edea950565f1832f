/*
 * Converts the link's message to and from object JSON by handing the object itself to vornj() and
 * vornjtoObject().
 */
#include "WsShared.h"

#include "persistence/VornJson.h"

namespace vorn {

QString WsCurGuid;

twsMessage::twsMessage(QObject* parent) : QObject(parent)
{
}

twsMessage::twsMessage(const QString& json, QObject* parent) : QObject(parent)
{
    vornjtoObject(json, this);
}

twsMessage::~twsMessage() = default;

QString twsMessage::GetJson()
{
    return vornj(this);
}

} // namespace vorn
