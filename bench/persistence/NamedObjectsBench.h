#pragma once

#include "persistence/TAO.h"

namespace pbench {

// A file-service-like record: a named object with a few fields of its own.
class TBenchRecord : public vorn::TAO {
    Q_OBJECT
    Q_PROPERTY(QString Fullfn MEMBER Fullfn)
    Q_PROPERTY(qint64 Size MEMBER Size)
public:
    Q_INVOKABLE explicit TBenchRecord(QObject* parent = nullptr)
        : TAO(parent)
    {
    }
    QString Fullfn;
    qint64 Size = 0;
};

// Makes and frees named objects on several threads and prints objects per second; 0 on success.
int benchNamedObjects(int rounds);

} // namespace pbench
