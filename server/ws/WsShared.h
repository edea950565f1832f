#pragma once

#include <QObject>
#include <QString>

namespace vorn {

// The one message that travels both ways on the WebSocket link, as object JSON.
class twsMessage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Guid READ Guid WRITE setGuid)
    Q_PROPERTY(QString Kind READ Kind WRITE setKind)
    Q_PROPERTY(QString fn READ fn WRITE setfn)
    Q_PROPERTY(QObject* data READ data WRITE setdata)
    Q_PROPERTY(QString DataString READ DataString WRITE setDataString)
public:
    // Kinds: the greeting (server to client), the client's information lines, a function call.
    static constexpr const char* mkGuid = "mkGuid";
    static constexpr const char* mkinit = "mkinit";
    static constexpr const char* mkfn = "mkfn";

    Q_INVOKABLE explicit twsMessage(QObject* parent = nullptr);
    // An empty message, then filled from object JSON.
    explicit twsMessage(const QString& json, QObject* parent = nullptr);
    ~twsMessage() override;

    // The message as object JSON.
    QString GetJson();

    QString Guid() const { return FGuid; }
    void setGuid(const QString& value) { FGuid = value; }
    QString Kind() const { return FKind; }
    void setKind(const QString& value) { FKind = value; }
    QString fn() const { return Ffn; }
    void setfn(const QString& value) { Ffn = value; }
    // Not owned; no message of this program carries an object.
    QObject* data() const { return Fdata; }
    void setdata(QObject* value) { Fdata = value; }
    QString DataString() const { return FDataString; }
    void setDataString(const QString& value) { FDataString = value; }

private:
    QString FGuid;
    QString FKind;
    QObject* Fdata = nullptr;
    QString Ffn;
    QString FDataString;
};

// The GUID a client got from its server; nothing in the program sets or reads it.
extern QString WsCurGuid;

} // namespace vorn
