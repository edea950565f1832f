/*
 * Reads and writes annotations kept inside JSON objects as extra pairs named "$field-kind", such
 * as "$price-order". In one direction a TAJInfo collects them through AddProp, and prepare writes
 * them into the objects of its JSON value. In the other, tAJO::parse records them in the TAJInfo
 * of the root value, applies "dtype" through a converter and "order" by moving the pair, then
 * removes them. Converters are found in a process-wide list by the name given with setName, so
 * they must be named before parse runs.
 */
#include "serializer/VornAjo.h"

#include "core/HexDigit.h"
#include "core/RtlErrors.h"
#include "logging/LogTest.h"

#include <mutex>

namespace vorn {

namespace {

// Held around each use of ajcList(), which hands out the bare list. GetAJC gives it up on return,
// so a converter must stay alive while its pointer is in use.
std::mutex g_ajcLock;

int strToInt(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

} // namespace

// ---- TAJStringOptions

TAJStringOptions::TAJStringOptions(QObject* parent) : QObject(parent) {}
TAJStringOptions::~TAJStringOptions() = default;

// ---- TAJInfo

TAJInfo::TAJInfo(QObject* parent) : QObject(parent), FStringOptions(new TAJStringOptions(this)) {}

TAJInfo::~TAJInfo()
{
    ostel(this)->Send(QVariant(QStringLiteral("AJINFO DESTROY!")), vornNormal);
}

void TAJInfo::AddProp(const QString& afield, const QString& aprop, const QString& avalue)
{
    // A second value for the same field and property replaces the first. The field must hold no
    // dash, since isProp cuts at the first one: "$a-b-hl" would be read as "b-hl".
    FProps.insert(u'$' + afield + u'-' + aprop, avalue);
}

QString TAJInfo::Prop(const QString& afield, const QString& aprop) const
{
    return FProps.value(u'$' + afield + u'-' + aprop);
}

void TAJInfo::dtype(const QString& afield, const QString& avalue)
{
    AddProp(afield, QStringLiteral("dtype"), avalue);
}

void TAJInfo::hl(const QString& afield, int alevel)
{
    AddProp(afield, QStringLiteral("hl"), QString::number(alevel));
}

void TAJInfo::hl1(const QString& afield)
{
    AddProp(afield, QStringLiteral("hl"), QStringLiteral("1"));
}

void TAJInfo::hl2(const QString& afield)
{
    AddProp(afield, QStringLiteral("hl"), QStringLiteral("2"));
}

void TAJInfo::hl3(const QString& afield)
{
    AddProp(afield, QStringLiteral("hl"), QStringLiteral("3"));
}

void TAJInfo::Order(const QString& afield, int avalue)
{
    AddProp(afield, QStringLiteral("order"), QString::number(avalue));
}

void TAJInfo::hltop(const QString& afield, int apos)
{
    hl1(afield);
    Order(afield, apos);
}

bool TAJInfo::isHL(const QString& afield) const
{
    return !Prop(afield, QStringLiteral("hl")).isEmpty();
}

int TAJInfo::getHL(const QString& afield) const
{
    if (afield.isEmpty())
        return -1;
    const QString v = Prop(afield, QStringLiteral("hl"));
    if (v.isEmpty())
        return -1;
    bool ok = false;
    const int level = v.trimmed().toInt(&ok);
    return ok ? level : -1;
}

void TAJInfo::DoObject(TJSONObject* ajo)
{
    try {
        for (auto it = FProps.constBegin(); it != FProps.constEnd(); ++it) {
            // Removing an earlier pair of that name first lets prepare run twice without doubling
            // the annotations.
            ajo->RemovePair(it.key());
            ajo->AddPair(it.key(), it.value());
        }
        // Goes down just into arrays held directly by this object; each object in them gets the
        // same full set of annotations. An error is caught in the call where it arises, so the
        // objects after it are still handled.
        for (int i = 0; i < ajo->Count(); ++i)
            if (TJSONArray* a = ajo->Pairs(i).JsonValue()->asArray())
                DoArray(a);
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("DoObject"), exceptionMessage(e), vornError);
    }
}

void TAJInfo::DoArray(TJSONArray* aja)
{
    for (int i = 0; i < aja->Count(); ++i)
        if (TJSONObject* o = aja->Items(i)->asObject())
            DoObject(o);
}

void TAJInfo::prepare()
{
    if (Fjv) {
        if (TJSONArray* a = Fjv->asArray())
            DoArray(a);
        else if (TJSONObject* o = Fjv->asObject())
            DoObject(o);
    }
    fprepared = true;
}

QString TAJInfo::jvString()
{
    QString s;
    try {
        if (!Fjv)
            return QString();
        s = JsonFormat(Fjv->ToJSON(), FStringOptions->indent, u"\r\n");
        // Runs on the formatted text, so escaped line feeds become the same line ends the
        // formatter writes. The result may no longer parse as JSON: an escaped quote inside a
        // string is now a bare one.
        if (FStringOptions->RemoveEsc)
            s = JSONUnescape(s, QStringLiteral("\r\n"));
        return s;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("JVString"), exceptionMessage(e), vornError);
        ostel(this)->Send(QStringLiteral("String"), s, vornNormal);
        return QString();
    }
}

QString TAJInfo::JSONUnescape(const QString& Source, const QString& CRLF)
{
    if (Source.isEmpty())
        return QString();
    const qsizetype len = Source.size();
    const bool quoted = Source.startsWith(u'"') && Source.endsWith(u'"');
    // The closing quote lies outside the limit, so a backslash just before it has nothing left to
    // escape and throws.
    const qsizetype limit = quoted ? len - 1 : len;
    // Positions count from 1, as the messages give them.
    const auto at = [&](qsizetype p) { return Source[p - 1]; };
    const auto invalid = [](qsizetype p) {
        return Exception(QStringLiteral("Invalid escape at position %1").arg(p));
    };
    QString out;
    out.reserve(len);
    qsizetype start = 1;
    qsizetype p = Source.indexOf(u'\\') + 1;
    while (p > 0) {
        out.append(QStringView(Source).mid(start - 1, p - start));
        start = p;
        if (p >= limit)
            throw invalid(p);
        QString replacement;
        switch (at(p + 1).unicode()) {
        case u'"':
            replacement = QStringLiteral("\"");
            break;
        case u'/':
            replacement = QStringLiteral("/");
            break;
        case u'\\':
            replacement = QStringLiteral("\\");
            break;
        case u'n':
            // The line feed brings the whole line end and "\r" brings nothing, so "\r\n" gives one
            // line end and not two.
            replacement = CRLF;
            break;
        case u'r':
            break;
        case u't':
            replacement = QStringLiteral("\t");
            break;
        case u'u': {
            if (p + 4 >= limit)
                throw invalid(p);
            // Exactly four hexadecimal digits: no sign, blank or "0x" prefix.
            const QString hex = Source.mid(p + 1, 4);
            uint code = 0;
            for (QChar c : hex) {
                const int digit = hexDigitValue(c.unicode());
                if (digit < 0)
                    throw EConvertError(QStringLiteral("'$%1' is not a valid integer value").arg(hex));
                code = code << 4 | uint(digit);
            }
            replacement = QString(QChar(char16_t(code)));
            start += 4;
            break;
        }
        default:
            throw invalid(p);
        }
        start += 2;
        out.append(replacement);
        // Searching on in Source and not in out keeps a backslash just produced from being taken
        // for a new escape. At 0 the loop ends.
        p = start <= len ? Source.indexOf(u'\\', start - 1) + 1 : 0;
    }
    if (start <= len)
        out.append(QStringView(Source).mid(start - 1));
    return out;
}

// ---- tAJC

tAJC::tAJC(QObject* parent) : QObject(parent) {}

tAJC::~tAJC()
{
    std::lock_guard lock(g_ajcLock);
    auto& list = ajcList();
    const auto it = list.constFind(Fname);
    // The name may have gone to a later converter, whose entry must stay.
    if (it != list.constEnd() && it.value() == this)
        list.erase(it);
}

void tAJC::init() {}

std::unique_ptr<TJSONValue> tAJC::Convert(const TJSONValue*)
{
    return nullptr;
}

void tAJC::setName(const QString& Value)
{
    Fname = Value;
    std::lock_guard lock(g_ajcLock);
    ajcList().insert(Value, this);
}

// ---- tAJO

tAJO::tAJO(QObject* parent) : QObject(parent) {}

tAJO::~tAJO()
{
    qDeleteAll(FinfoList);
}

TAJInfo* tAJO::joInfo(TJSONValue* jv)
{
    // Lookup and insertion share one lock, so two threads asking for the same value get the same
    // info. This overload leaves jv with the caller, who must keep it alive as long as the info.
    std::lock_guard lock(m_lock);
    if (TAJInfo* found = FinfoList.value(jv))
        return found;
    auto* info = new TAJInfo;
    info->Fjv = jv;
    FinfoList.insert(jv, info);
    return info;
}

TAJInfo* tAJO::joInfo(std::unique_ptr<TJSONValue> jv)
{
    TJSONValue* raw = jv.get();
    // The info is registered under the address before ownership moves into it, and the address
    // stays the same. A null jv gets the one info kept under the null key.
    TAJInfo* info = joInfo(raw);
    if (raw && !info->fOwned)
        info->fOwned = std::move(jv);
    return info;
}

TAJInfo* tAJO::joInfo(const QString& aJson)
{
    try {
        return joInfo(TJSONValue::ParseJSONValue(aJson));
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("joinfo"), exceptionMessage(e), vornError);
        return nullptr;
    }
}

std::unique_ptr<TAJInfo> tAJO::ownInfo(const QString& aJson)
{
    // Not entered in FinfoList: the caller owns it, and Remove would leave it alone.
    auto info = std::make_unique<TAJInfo>();
    info->fOwned = TJSONValue::ParseJSONValue(aJson);
    info->Fjv = info->fOwned.get();
    return info;
}

void tAJO::Remove(TAJInfo* info)
{
    if (!info || !info->Fjv)
        return;
    {
        std::lock_guard lock(m_lock);
        const auto it = FinfoList.constFind(info->Fjv);
        if (it == FinfoList.constEnd() || it.value() != info)
            return;
        FinfoList.erase(it);
    }
    delete info;
}

QObjectList tAJO::infoList() const
{
    std::lock_guard lock(m_lock);
    QObjectList out;
    out.reserve(FinfoList.size());
    for (TAJInfo* info : FinfoList)
        out.append(info);
    return out;
}

int tAJO::infoCount() const
{
    std::lock_guard lock(m_lock);
    return int(FinfoList.size());
}

TAJInfo* tAJO::GetInfo(bool)
{
    return nullptr;
}

QString tAJO::isProp(const QString& s)
{
    if (s.isEmpty() || !s.startsWith(u'$'))
        return QString();
    const qsizetype p = s.indexOf(u'-');
    if (p < 0)
        return QString();
    // "$price-order" gives "order"; an ordinary name and one with nothing after the dash,
    // "$price-", give an empty text.
    return s.mid(p + 1);
}

QString tAJO::propField(const QString& s)
{
    QString field = s;
    field.remove(u'"');
    const QString kind = isProp(field);
    if (kind.isEmpty())
        return QString();
    // Takes the name apart step by step: "$price-order" becomes "$price-", then "price-", then
    // "price".
    field.remove(field.indexOf(kind), kind.size());
    const qsizetype dollar = field.indexOf(u'$');
    if (dollar >= 0)
        field.remove(dollar, 1);
    const qsizetype dash = field.indexOf(u'-');
    if (dash >= 0)
        field.remove(dash, 1);
    return field;
}

tAJC* tAJO::GetAJC(const QString& s)
{
    std::lock_guard lock(g_ajcLock);
    return ajcList().value(s);
}

void tAJO::parse(TJSONValue* jv, bool noinfo)
{
    if (!jv)
        return;
    if (TJSONArray* a = jv->asArray())
        parseArray(jv, a, noinfo);
    else if (TJSONObject* o = jv->asObject())
        parseObject(jv, o, noinfo);
}

void tAJO::parseArray(TJSONValue* Origjv, TJSONArray* aja, bool)
{
    for (int i = 0; i < aja->Count(); ++i)
        if (TJSONObject* o = aja->Items(i)->asObject())
            parseObject(Origjv, o, false);
}

// Origjv stays the root value all the way down, so annotations from different depths land in one
// info. The order of the steps matters: "dtype" changes values in place, "order" still needs the
// annotation pairs, and only then are they dropped.
void tAJO::parseObject(TJSONValue* Origjv, TJSONObject* ajo, bool noinfo)
{
    // Nested values first.
    int n = ajo->Count();
    for (int i = 0; i < n && i < ajo->Count(); ++i) {
        TJSONValue* v = ajo->Pairs(i).JsonValue();
        if (TJSONArray* a = v->asArray())
            parseArray(Origjv, a, false);
        else if (TJSONObject* o = v->asObject())
            parseObject(Origjv, o, false);
    }
    // Record every annotation; apply "dtype".
    n = ajo->Count();
    for (int i = 0; i < n && i < ajo->Count(); ++i) {
        const TJSONPair& pair = ajo->Pairs(i);
        if (pair.JsonValue()->isObject() || pair.JsonValue()->isArray())
            continue;
        const QString kind = isProp(pair.JsonString());
        if (kind.isEmpty())
            continue;
        if (!noinfo)
            joInfo(Origjv)->AddProp(propField(pair.JsonString()), kind, pair.JsonValue()->Value());
        if (kind == QLatin1String("dtype"))
            ProcessAJC(Origjv, ajo, pair);
    }
    // Apply "order".
    n = ajo->Count();
    for (int i = 0; i < n && i < ajo->Count(); ++i) {
        const TJSONPair& pair = ajo->Pairs(i);
        if (pair.JsonValue()->isObject() || pair.JsonValue()->isArray())
            continue;
        if (isProp(pair.JsonString()) == QLatin1String("order")) {
            // ProcessOrder takes the list of pairs apart, which would leave the reference pair
            // dangling, so it works from a clone.
            const TJSONPair copy(pair.JsonString(), pair.JsonValue()->Clone());
            ProcessOrder(Origjv, ajo, copy);
        }
    }
    // Drop the annotation pairs.
    std::vector<TJSONPair> kept;
    for (TJSONPair& p : ajo->takePairs())
        if (isProp(p.JsonString()).isEmpty())
            kept.push_back(std::move(p));
    ajo->setPairs(std::move(kept));
}

void tAJO::ProcessAJC(TJSONValue*, TJSONObject* ajo, const TJSONPair& apair)
{
    const QString converterName = apair.JsonValue()->Value();
    const QString field = propField(apair.JsonString());
    tAJC* converter = GetAJC(converterName);
    if (!converter)
        return;
    for (int i = 0; i < ajo->Count(); ++i) {
        TJSONPair& target = ajo->Pairs(i);
        // Only the pair's name is lowered, so an annotation has to write its field in lower case:
        // "$price-dtype" finds "Price".
        QString name = target.JsonString().toLower();
        name.remove(u'"');
        if (name == field) {
            target.setJsonValue(converter->Convert(target.JsonValue()));
            return;
        }
    }
}

void tAJO::ProcessOrder(TJSONValue*, TJSONObject* ajo, const TJSONPair& apair)
{
    const QString indexText = apair.JsonValue()->Value();
    const QString field = propField(apair.JsonString());
    // Asked before the index is read, so an order for an absent field is ignored even when its
    // text is no number.
    if (!ajo->Get(field))
        return;
    const int index = strToInt(indexText);
    // The index counts the annotation pairs too, as they are still in the object.
    if (index < 0 || index > ajo->Count() - 1)
        throw Exception(QStringLiteral("Argument out of range"));
    std::vector<TJSONPair> pairs = ajo->takePairs();
    qsizetype from = 0;
    while (pairs[size_t(from)].JsonString() != field)
        ++from;
    TJSONPair target = std::move(pairs[size_t(from)]);
    pairs.erase(pairs.begin() + from);
    // With the pair already taken out, index is its final place: in a, b, c moving a to 2 gives b,
    // c, a.
    pairs.insert(pairs.begin() + index, std::move(target));
    ajo->setPairs(std::move(pairs));
}

TAJInfo* tAJO::ArraytoList(const QString& j, const QString& namefield)
{
    std::unique_ptr<TJSONValue> parsed = TJSONValue::ParseJSONValue(j);
    TJSONArray* array = parsed ? parsed->asArray() : nullptr;
    if (!array)
        throw Exception(QStringLiteral("ArraytoList: the text is no JSON array"));
    // All elements are checked before anything is moved or registered, so a bad one leaves no
    // half-built info behind.
    for (int i = 0; i < array->Count(); ++i) {
        const TJSONObject* e = array->Items(i)->asObject();
        if (!e || !e->Get(namefield))
            throw Exception(QStringLiteral("ArraytoList: element %1 has no \"%2\"").arg(i).arg(namefield));
    }
    auto obj = std::make_unique<TJSONObject>();
    TJSONObject* target = obj.get();
    TAJInfo* info = joInfo(std::move(obj));
    for (std::unique_ptr<TJSONValue>& element : array->takeItems()) {
        // The value of namefield becomes the pair's name: with "id", [{"id":"x","v":1}] turns into
        // {"x":{"v":1}}.
        TJSONObject* e = element->asObject();
        const QString name = e->RemovePair(namefield)->Value();
        target->AddPair(name, std::move(element));
        info->hltop(name, 0);
    }
    return info;
}

tAJO* aJ()
{
    static tAJO* const processor = new tAJO; // lives to the end of the process
    return processor;
}

QHash<QString, tAJC*>& ajcList()
{
    // Never destroyed, so converters that go away at process exit can still take themselves off
    // it.
    static auto* const list = new QHash<QString, tAJC*>; // lives to the end of the process
    return *list;
}

} // namespace vorn
