/*
 * Converts QObjects and typed values to JSON and back, leaving the walk over properties to a
 * TRttiJsonWalker it owns. This layer checks arguments and the shape of the root, chooses the
 * escaping and indentation of the text, and raises exceptions for bad input. Level,
 * enumeration-name and letter-case settings are held both here and in the walker, so they have to
 * be changed through the setters. The walker begins with the serializer's own default options,
 * which a caller may replace.
 */
#include "serializer/JsonSerializer.h"

#include "core/TextCodec.h"
#include "json/JSONReadFastPaths.h"

namespace vorn {

// ---- ISerializer, TJsonSerializer

ISerializer::~ISerializer() = default;

TJsonSerializer::TJsonSerializer(TSerializeLevel aSerializeLevel, bool aUseEnumNames)
    : fSerializeLevel(aSerializeLevel),
      fUseEnumNames(aUseEnumNames),
      fRTTIJson(std::make_unique<TRttiJsonWalker>(aSerializeLevel, aUseEnumNames)),
      fDefaultOptions(std::make_unique<tSerializeroptions>())
{
    // The walker's constructor does not take this setting, so it is handed over separately.
    fRTTIJson->setUseJsonCaseSense(fUseJsonCaseSense);
    fRTTIJson->setO(fDefaultOptions.get());
}

TJsonSerializer::~TJsonSerializer() = default;

void TJsonSerializer::setSerializeLevel(TSerializeLevel v)
{
    fSerializeLevel = v;
    fRTTIJson->setSerializeLevel(v);
}

void TJsonSerializer::setUseEnumNames(bool v)
{
    fUseEnumNames = v;
    fRTTIJson->setUseEnumNames(v);
}

void TJsonSerializer::setUseJsonCaseSense(bool v)
{
    fUseJsonCaseSense = v;
    fRTTIJson->setUseJsonCaseSense(v);
}

namespace {

std::unique_ptr<TJSONValue> serializeRoot(TRttiJsonWalker& w, QObject* aObject)
{
    // Raised before the walker is touched, so a nil object leaves its state as it was.
    if (!aObject)
        throw EJsonSerializeError(QStringLiteral("Serialize Error -> Object (object is nil)"));
    // Starts each root afresh, so objects recorded by an earlier call do not affect this one.
    w.ClearObjDone();
    return w.SerializeObject(aObject);
}

QString textOfRoot(const TJSONValue* v, TJSONOutputOptions options)
{
    // A walker result of null becomes the JSON literal null, so the text is not left empty.
    return v ? v->ToJSON(options) : QStringLiteral("null");
}

} // namespace

QString TJsonSerializer::ObjectToJson(QObject* aObject, bool aIndent)
{
    const auto value = serializeRoot(*fRTTIJson, aObject);
    // The flags ask for escapes below 32 and above 127. The options receive this compact text even
    // when the caller gets the indented one.
    const QString text = textOfRoot(value.get(), EncodeBelow32 | EncodeAbove127);
    if (tSerializeroptions* o = O())
        o->setJS(text);
    return aIndent ? JsonFormat(text) : text;
}

QString TJsonSerializer::ObjectToJsonString(QObject* aObject, bool aIndent)
{
    const auto value = serializeRoot(*fRTTIJson, aObject);
    // No escape flags are passed here, and the options' JS is left alone.
    const QString text = textOfRoot(value.get(), 0);
    return aIndent ? JsonFormat(text) : text;
}

std::unique_ptr<TJSONValue> TJsonSerializer::ObjectToJsonObject(QObject* aObject)
{
    return serializeRoot(*fRTTIJson, aObject);
}

QString TJsonSerializer::ValueToJson(const TValue& aValue, bool aIndent)
{
    const QString text = fRTTIJson->SerializeValue(aValue)->ToJSON();
    return aIndent ? JsonFormat(text) : text;
}

QString TJsonSerializer::ValueToJsonString(const TValue& aValue, bool aIndent)
{
    const QString text = fRTTIJson->SerializeValue(aValue)->ToString();
    return aIndent ? JsonFormat(text) : text;
}

QObject* TJsonSerializer::JsonToObject(QObject* aObject, const QString& aJson)
{
    if (!aObject)
        throw EJsonDeserializeError(QStringLiteral("Object param cannot be null!"));
    // The bytes the document model would parse (its own conversion keeps unpaired surrogates).
    const bool surrogates = jsonfast::anySurrogate(reinterpret_cast<const char16_t*>(aJson.constData()), aJson.size());
    const QByteArray bytes = surrogates ? encodeText(aJson) : aJson.toUtf8();
    // Skips JSON's four whitespace characters to find what the root starts with: two spaces before
    // a brace give first = 2. The bytes are passed on whole, leading blanks included.
    qsizetype first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' || bytes[first] == '\n' || bytes[first] == '\r'))
        ++first;
    if (first < bytes.size() && bytes[first] == '{') {
        // An object, the usual root: filled straight from the pull reader.
        fRTTIJson->DeserializeObjectText(aObject, bytes);
        return aObject;
    }
    // Reached by array roots and by text that starts with anything but a brace. A bare number or
    // string may parse, yet it is refused because it has no members or items to fill the object
    // from.
    const auto value = TJSONValue::ParseJSONValue(bytes);
    if (!value || !(value->isObject() || value->isArray()))
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    fRTTIJson->DeserializeObject(aObject, value.get());
    return aObject;
}

QObject* TJsonSerializer::JsonToObject(const QMetaObject* aType, const QString& aJson)
{
    // Unlike the overload that fills an existing object, this one refuses an array root.
    const auto value = TJSONValue::ParseJSONValue(aJson);
    if (!value || !value->isObject())
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    return fRTTIJson->DeserializeClass(aType, value.get());
}

TValue TJsonSerializer::JsonToValue(const QString& aJson)
{
    const auto value = TJSONValue::ParseJSONValue(aJson);
    if (!value || !value->isObject())
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    return TValue();
}

} // namespace vorn
