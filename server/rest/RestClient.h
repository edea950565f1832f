#pragma once

#include "RestErrors.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <mutex>

namespace vorn::rest {

// A call that the server refused or that could not reach it. status is the HTTP status, 0 when
// no answer came.
class ERestClientError : public Exception {
public:
    ERestClientError(const QString& message, int status) : Exception(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Calls the operations of a service contract on a server of this framework over HTTP/1.1, one
// connection per call. Thread-safe for concurrent calls.
class RestClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString BaseURL READ baseUrl WRITE setBaseUrl)

public:
    explicit RestClient(QObject* parent = nullptr);
    ~RestClient() override;

    // "http://host:port/name": the server's base URL. A call takes the address in force when it
    // starts; it may be changed while other calls run.
    QString baseUrl() const;
    void setBaseUrl(const QString& url);

    // Time a connect, send or answer may take without progress.
    int timeoutMs = 30000;
    // Sent as "Authorization: Bearer <token>" when not empty. Set before the first call.
    QByteArray bearerToken;

    static constexpr qint64 kDefaultMaxAnswerBytes = qint64(256) << 20;
    // The largest answer body taken; a larger one fails the call and its connection is closed.
    qint64 maxAnswerBytes() const { return m_maxAnswerBytes.load(std::memory_order_relaxed); }
    void setMaxAnswerBytes(qint64 bytes) { m_maxAnswerBytes.store(bytes, std::memory_order_relaxed); }

    struct Answer {
        int status = 0;
        QByteArray contentType;
        QByteArray body;
    };

    // Sends the operation's request as the server expects it (query parameters for GET and
    // query-marked parameters, else one JSON object body; args in parameter order; a QByteArray
    // argument is the raw body) and returns its result: the "value" of value answers, the JSON
    // object of object answers as a QVariantMap, the bytes of stream answers, a null QVariant for
    // 204 and for a nil object (404 "Requested entity does not exist"). Other answers from 400 up
    // raise ERestClientError with the answer's error message.
    QVariant call(const QMetaObject* contract, const QString& operation, const QVariantList& args = {});

    // One request to the base URL + path ("/FileService/GetFile?x=1").
    Answer send(const QByteArray& method, const QString& path, const QByteArray& body = {},
                const QByteArray& contentType = "application/json");

private:
    mutable std::mutex m_lock;
    QString m_baseUrl;
    std::atomic<qint64> m_maxAnswerBytes{kDefaultMaxAnswerBytes};
};

} // namespace vorn::rest
