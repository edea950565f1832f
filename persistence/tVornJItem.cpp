/*
 * Holds one object's JSON text and facts, and writes the item itself to JSON or reads it back by
 * running the persistence over an in-memory buffer.
 */
#include "persistence/tVornJItem.h"

#include "core/TextCodec.h"
#include "json/JSONDocument.h"
#include "persistence/VornJson.h"
#include "persistence/VornPersistence.h"

#include <QBuffer>

#include <memory>
#include <utility>

namespace vorn {

tVornJItem::tVornJItem(QObject* parent)
    : QObject(parent)
    , Fproplist(new TStringList(this))
    , FParseLog(new TStringList(this))
{
}

tVornJItem::~tVornJItem() = default;

void tVornJItem::setParseLog(TStringList* list)
{
    auto* copy = new TStringList(this);
    if (list)
        copy->setItems(list->items());
    // The copy is filled before the old list is freed, so passing the item's own current list
    // works. Pointers taken earlier from ParseLog() dangle afterwards.
    delete std::exchange(FParseLog, copy);
}

void tVornJItem::setProplist(TStringList* list)
{
    auto* copy = new TStringList(this);
    if (list)
        copy->assign(list);
    delete std::exchange(Fproplist, copy);
}

QString tVornJItem::GetMetaJson()
{
    QByteArray bytes;
    QBuffer stream(&bytes);
    stream.open(QIODevice::WriteOnly);
    {
        const VornPersistenceScope scope;
        VornPersistence facade;
        // The call hands over a trace list that must be freed. Its lines are not used here, so the
        // unique_ptr only serves to release it.
        std::unique_ptr<TStringList> trace(facade.PelmSaveSettingsToStream(this, vornjEx,
            {QStringLiteral("root.json"), QStringLiteral("root.parselog")}, false, false, false, true, &stream));
    }
    return decodeText(bytes);
}

void tVornJItem::SetMetaJson(const QString& j)
{
    QByteArray bytes = encodeText(j);
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    VornPersistence::LoadSettingsFromStream(this, &stream);
}

QString tVornJItem::GetNiceJson() const
{
    const std::unique_ptr<TJSONValue> value = TJSONValue::ParseJSONValue(QStringView(Fjson));
    if (!value || !value->isObject())
        return {};
    return JsonFormat(value->ToJSON(), 4);
}

} // namespace vorn
