/*
 * An abstract QObject contract and the class implementing it, where the Q_CLASSINFO strings name
 * methods and parameters as plain text the compiler does not check, so a rename of Value, Upload
 * or afile must be repeated there.
 */
#pragma once

#include <QIODevice>
#include <QObject>
#include <QString>

namespace vorn::bench {

// The benchmark's contract: a small value answer, a file download and a raw-body upload.
class IBenchService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("ServiceContract", "")
    Q_CLASSINFO("HttpGet", "Value")
    Q_CLASSINFO("FromQuery", "Upload.afile")
    Q_CLASSINFO("ShortOperations", "Value")
    Q_CLASSINFO("SpoolFolderHook", "Upload")

public:
    Q_INVOKABLE virtual QString Value() = 0;
    // A null result means the file could not be opened.
    Q_INVOKABLE virtual QIODevice* Download(const QString& afile) = 0;
    Q_INVOKABLE virtual qint64 Upload(QIODevice* astream, const QString& afile) = 0;
};

class TBenchService : public IBenchService {
    Q_OBJECT

public:
    Q_INVOKABLE TBenchService() = default;
    QString Value() override;
    QIODevice* Download(const QString& afile) override;
    qint64 Upload(QIODevice* astream, const QString& afile) override;
};

} // namespace vorn::bench
