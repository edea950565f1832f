/*
 * Converts objects to JSON text and back through the persistence reader and writer.
 */
#include "JsonStandIn.h"

#include "persistence/VornReader.h"
#include "persistence/VornWriter.h"
#include "core/TextCodec.h"
#include "logging/LogTest.h"

namespace vorn {

QString vornj(QObject* aobject)
{
    QByteArray out;
    {
        // Scoped so that the writer is destroyed before out is read.
        VornWriter w(&out);
        w.Write(aobject);
    }
    return QString::fromUtf8(out);
}

bool vornjtoObject(const QString& j, QObject* aobject)
{
    const QString type = VornPersistence::ClassTypeVariable();
    // Cleared for the read only; the old value is put back even after a std::exception, which is
    // logged here.
    VornPersistence::SetClassTypeVariable(QString());
    try {
        VornReader r(j.toUtf8());
        r.Read(aobject);
    } catch (const std::exception& e) {
        ostelCFG(QStringLiteral("tVornJOps"))->error(QStringLiteral(" tVornJOps.LoadObject"), QVariant(exceptionMessage(e)));
    }
    VornPersistence::SetClassTypeVariable(type);
    return true;
}

} // namespace vorn
