#pragma once

// The database service client: fetches a table as JSON text and can load it into a list.

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace vorn {

namespace rest {
class RestClient;
}

class tRestDB : public QObject {
    Q_OBJECT
public:
    // A client of the service at the server's base URL ("http://host:port/name"). Answers are
    // taken up to client()->maxAnswerBytes() (256 MiB unless set otherwise).
    explicit tRestDB(const QString& baseUrl, QObject* parent = nullptr);
    ~tRestDB() override;

    rest::RestClient* client() const { return Fclient; }

    // The server's REST token, sent with every call when not empty.
    void setToken(const QByteArray& token);

    // The table as JSON text from the service (through the annotated-JSON processor when useAJO);
    // when alist is given it is loaded from that text and the compacted text is the answer.
    // Empty on any failure (logged).
    QString GetHotTable(const QString& atable, QObject* alist, bool useAJO);
    // Declared without behaviour in this system: -1 and an empty value.
    int GetHotTableSize(const QString& atable);
    QVariant UpdateHotTable(const QString& atable, const QString& aKF, const QString& aJO);

private:
    rest::RestClient* Fclient;
};

// The address of the database service (the server's base URL); empty until configured.
QString restURI();
void setRestURI(const QString& uri);

// The process's client, made from restURI on first need; null while restURI is empty.
tRestDB* restdb();

// Lets taObjectList<T>::LoadFromServer and LoadFromServerAJO reach the service through restdb;
// without an address they log an error and answer empty. The program's start-up calls it once.
void installDBServiceClient();

} // namespace vorn
