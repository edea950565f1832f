/*
 * Turns a blank-separated token script into writer calls, and a JSON document into a similar flat
 * token text, so that tests can compare plain strings. runWriter drives a writer of its own and
 * returns the text it left behind; walkReader lets Peek choose the matching Read call until the
 * input ends. Both catch exceptions and return describeCurrentException's text instead of the
 * result, so a failure is compared like any other output.
 */
#include "JSONTestScript.h"

#include "core/FloatText.h"

#include <exception>

namespace vorn::test {

QString describeCurrentException()
{
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type.
        // Outside a catch block a bare throw ends in std::terminate; an exception of neither type
        // goes on to the caller.
        throw;
    } catch (const Exception& e) {
        return e.className() + QStringLiteral(": ") + e.message();
    } catch (const std::exception& e) {
        return exceptionClassName(e) + QStringLiteral(": ") + exceptionMessage(e);
    }
}

QString runWriter(const QString& script, int indent, QStringList* paths)
{
    QByteArray out;
    QString error;
    {
        // The inner scope ends the writer before out is read below, because the text reaches the
        // byte array only on destruction.
        VornJSONWriter w(&out);
        w.SetIndentLength(indent);
        try {
            for (const QString& tok : script.split(u' ', Qt::SkipEmptyParts)) {
                // Blanks separate tokens, so a text spells its own as \s: "s:a\sb" writes "a b".
                // One-character tokens just get an empty arg.
                const QString arg = tok.mid(2).replace(QStringLiteral("\\s"), QStringLiteral(" "));
                if (tok == u"{")
                    w.WriteBeginObject();
                else if (tok == u"}")
                    w.WriteEndObject();
                else if (tok == u"[")
                    w.WriteBeginArray();
                else if (tok == u"]")
                    w.WriteEndArray();
                else if (tok == u"true" || tok == u"false")
                    w.WriteBoolean(tok == u"true");
                else if (tok == u"null")
                    w.WriteNull();
                else if (tok == u"close")
                    w.Close();
                else if (tok.startsWith(u"n:"))
                    w.WriteName(arg);
                else if (tok.startsWith(u"s:"))
                    w.WriteString(arg);
                else if (tok.startsWith(u"r:"))
                    w.WriteRawString(arg);
                else if (tok.startsWith(u"i:"))
                    w.WriteInteger(arg.toLongLong());
                else if (tok.startsWith(u"d:"))
                    w.WriteDouble(arg.toDouble());
                else if (tok.startsWith(u"o:"))
                    w.fObjName = arg;
                else
                    return QStringLiteral("bad script token ") + tok;
                if (paths)
                    paths->append(w.fFullName);
            }
        } catch (...) {
            error = describeCurrentException();
            // The failing token gets its path too, which shows how far the call had changed
            // fFullName before it threw.
            if (paths)
                paths->append(w.fFullName);
        }
    }
    return error.isEmpty() ? QString::fromUtf8(out) : error;
}

QString walkReader(VornJSONReader& r, bool typedNumbers)
{
    QStringList out;
    try {
        for (;;) {
            // Each case must consume its token or throw, or the loop would peek at the same one
            // forever.
            switch (r.Peek()) {
            case jstoBeginObject:
                r.ReadBeginObject();
                out << QStringLiteral("{");
                break;
            case jstoEndObject:
                r.ReadEndObject();
                out << QStringLiteral("}");
                break;
            case jstoBeginArray:
                r.ReadBeginArray();
                out << QStringLiteral("[");
                break;
            case jstoEndArray:
                r.ReadEndArray();
                out << QStringLiteral("]");
                break;
            case jstoName:
                out << QStringLiteral("N:") + r.ReadName();
                break;
            case jstoBoolean:
                out << (r.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false"));
                break;
            case jstoNull:
                r.ReadNull();
                out << QStringLiteral("null");
                break;
            case jstoText:
                out << QStringLiteral("S:") + r.ReadString();
                break;
            case jstoNumber:
                // Untyped, the number keeps its spelling, so 1.5e3 stays "1.5e3".
                out << QStringLiteral("#:") + (typedNumbers ? floatToText(r.ReadDouble(), u'.') : r.ReadString());
                break;
            case jstoEOF:
                return out.join(u' ');
            }
        }
    } catch (...) {
        return describeCurrentException();
    }
}

QString walkReader(const QByteArray& json, bool typedNumbers)
{
    VornJSONReader r(json);
    return walkReader(r, typedNumbers);
}

} // namespace vorn::test
