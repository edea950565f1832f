/*
 * Steps through the structure of a JSON stream: into and out of objects and arrays, over unwanted
 * values, keeping a dotted path of the open objects. Each begin or end call has EnsurePeeked
 * supply the next token in FPeeked, throws if it is another kind, adjusts the scope stack and then
 * sets FPeeked to jstNone to consume the token. Objects also lengthen and shorten fFullName;
 * arrays leave it alone.
 */
#include "json/VornJSONReader.h"
#include "json/VornJSONPath.h"

#include "logging/Ostel.h"

namespace vorn {

// --- VornJSONReader ---------------------------------------------------------------------------

VornJSONReader::VornJSONReader(QIODevice* stream)
    : FReader(stream)
{
    Push(jscEmptyDocument);
    fDeferredName.reserve(32); // room for the short names' fast path
}

VornJSONReader::VornJSONReader(QByteArray bytes)
    : FReader(std::move(bytes))
{
    Push(jscEmptyDocument);
    fDeferredName.reserve(32); // room for the short names' fast path
}

VornJSONReader::VornJSONReader(QByteArray bytes, qsizetype position)
    : FReader(std::move(bytes))
{
    FReader.SetPosition(position);
    Push(jscEmptyDocument);
    fDeferredName.reserve(32); // room for the short names' fast path
}

VornJSONReader::~VornJSONReader() = default;

void VornJSONReader::Push(VornJSONScope scope)
{
    // Tested before the write, so a full stack throws with its entries and size unchanged.
    if (FStackSize >= kVornJSONMaxStack)
        throw ETooManyDepthLevels();
    FStack[size_t(FStackSize++)] = scope;
}

void VornJSONReader::Pop()
{
    // The state checks guarantee a matching level; the document entry is never popped.
    if (FStackSize > 1)
        --FStackSize;
}

void VornJSONReader::ReadBeginObject()
{
    EnsurePeeked();
    if (FPeeked != jstBeginObject)
        throw EInvalidStateException(jstBeginObject);
    Push(jscEmptyObject);
    // With path "root.Font" and deferred name "Inner" the path becomes "root.Font.Inner". Without
    // a deferred name it restarts as "root", plus fObjName if that is not empty.
    if (!fDeferredName.isEmpty()) {
        jsonpath::appendMember(fFullName, fDeferredName);
    } else {
        SetFullName(u"root", fObjName);
    }
    FPeeked = jstNone;
}

void VornJSONReader::ReadEndObject()
{
    EnsurePeeked();
    if (FPeeked != jstEndObject)
        throw EInvalidStateException(jstEndObject);
    Pop();
    ChopFullName();
    // A name left here would be appended again by a ReadBeginObject that got no new one.
    fDeferredName.truncate(0); // keeps its storage for the next name
    FPeeked = jstNone;
}

void VornJSONReader::ReadBeginArray()
{
    EnsurePeeked();
    if (FPeeked != jstBeginArray)
        throw EInvalidStateException(jstBeginArray);
    Push(jscEmptyArray);
    FPeeked = jstNone;
}

void VornJSONReader::ReadEndArray()
{
    EnsurePeeked();
    if (FPeeked != jstEndArray)
        throw EInvalidStateException(jstEndArray);
    Pop();
    FPeeked = jstNone;
}

void VornJSONReader::SkipValue()
{
    // Depth opened by this call. A plain value leaves it 0 and ends the loop after one token;
    // [1,{"a":2}] takes it through 1, 1, 2, 2, 2, 1, 0.
    int count = 0;
    do {
        EnsurePeeked();
        switch (FPeeked) {
        case jstBeginArray:
            Push(jscEmptyArray);
            ++count;
            break;
        case jstBeginObject:
            Push(jscEmptyObject);
            ++count;
            break;
        case jstEndArray:
        case jstEndObject:
            Pop();
            --count;
            break;
        case jstDoubleQuoted:
        case jstDoubleQuotedName:
            SkipQuoted();
            break;
        default:
            break;
        }
        FPeeked = jstNone;
    } while (count > 0);
}

void VornJSONReader::SetFullName(QStringView prefix, QStringView name)
{
    jsonpath::set(fFullName, prefix, name);
}

// fFullName := ChopName(fFullName), in place.
void VornJSONReader::ChopFullName()
{
    // A std::exception is logged and not rethrown, so ReadEndObject can still clear the name and
    // the token.
    try {
        jsonpath::chop(fFullName);
    } catch (const std::exception& e) {
        ostelError(ostel(this), QStringLiteral("VornJSONReader.ChopName"), QVariant(exceptionMessage(e)), vornError);
    }
}

QString VornJSONReader::ChopName(const QString& S)
{
    try {
        // From here on S has at least two dots, so lastIndexOf finds one.
        if (S.count(u'.') <= 1)
            return QStringLiteral("root");
        return S.left(S.lastIndexOf(u'.'));
    } catch (const std::exception& e) {
        ostelError(ostel(this), QStringLiteral("VornJSONReader.ChopName"), QVariant(exceptionMessage(e)), vornError);
        return S;
    }
}

} // namespace vorn
