#pragma once

#include "rtl/Events.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QUuid>

class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QAction;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QTimer;
class QModelIndex;
class QTreeView;
class QTreeWidget;

namespace vorn {

class tRestServer;
class tWSS;
class TWSclient;
class TObjectInspector;
class ClientListModel;

// The program's window: the REST server's address, status, folder, addresses and properties, its
// start and stop, the shutdown, and the WebSocket clients with their information lines.
class TVornServerForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TVornServerForm(QWidget* parent = nullptr);
    ~TVornServerForm() override;

    tRestServer* svr() const { return Fsvr; }
    void SetSVR(tRestServer* server);
    tWSS* wss() const { return FWSS; }
    void setwss(tWSS* server);
    QString selIP() const { return FselIP; }
    void SetSelIP(const QString& address);
    // The client whose lines are shown: the record chosen, or, once that has gone with its
    // connection, the record the server keeps under its GUID.
    TWSclient* SelWSClient() const;
    void setSelWSClient(TWSclient* client);

    void UpdateStatus();
    void DoUpdateWS();

    // Handlers.
    void FormCreate();
    void btnSSClick();
    void lbIpsClick();
    bool PagesBeforeChangePage(int newPage);
    void pcWSChange();
    void tvwsClientsNodeClick(const QModelIndex& node);
    void miShowClick();
    void miFolderClick();
    void SpeedButton1Click();
    void ShutdownServer1Click();
    void lbURIDblClick();

public slots:
    // Listeners of the servers' events.
    VORN_HANDLER void SvrActiveCHange(QObject* sender);
    VORN_HANDLER void wsNewClient(vorn::TWSclient* client);
    VORN_HANDLER void wsClientGone(vorn::TWSclient* client, int code);

public:
    // Set when the user asked to shut down; a close is then allowed.
    bool IsCLosing = false;

    // Components, named as the window's objects.
    QTabWidget* pc = nullptr;
    QWidget* pxRest = nullptr;
    QWidget* Panel1 = nullptr;
    QLabel* lbURI = nullptr;
    QLabel* lbStatus = nullptr;
    QTabWidget* Pages = nullptr;
    QScrollArea* Summary = nullptr;
    QGroupBox* gbPath = nullptr;
    QLabel* JamDir = nullptr;
    QLabel* JamEXE = nullptr;
    QGroupBox* gbIPs = nullptr;
    QListWidget* lbIps = nullptr;
    QGroupBox* gbOstel = nullptr;
    QLabel* lbOstel = nullptr;
    QGroupBox* gbSwagger = nullptr;
    QLabel* lbSwagger = nullptr;
    QGroupBox* gbToken = nullptr;
    QLabel* lbToken = nullptr;      // where the REST token comes from, or why the server is stopped
    QPushButton* btnCopyToken = nullptr;
    QWidget* pSysInfo = nullptr;
    TObjectInspector* ixSys = nullptr;
    QWidget* pDetails = nullptr;
    TObjectInspector* ix = nullptr;
    QWidget* Panel2 = nullptr;
    QPushButton* btnSS = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QWidget* pWs = nullptr;
    QTabWidget* pcWS = nullptr;
    QWidget* pwsClients = nullptr;
    QTreeView* tvwsClients = nullptr; // over clientList
    ClientListModel* clientList = nullptr;
    QTreeWidget* tvwsClient = nullptr;
    QWidget* pwsDetails = nullptr;
    TObjectInspector* ixws = nullptr;
    QMenu* pm = nullptr;
    QAction* miTitle = nullptr;
    QAction* miFolder = nullptr;
    QAction* miShow = nullptr;
    QAction* ShutdownServer1 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A client's change waiting for the next batch of the client list.
    struct ClientChange {
        QUuid guid;
        bool live;
        double time; // of connection, when live
    };

    void buildComponents();
    void queueClientChange(const TWSclient* client, bool live);
    void applyClientChanges();
    // The server frees these departed clients' records: their rows go, and nothing keeps them.
    void clientsRemoved(const QStringList& guids);
    // The server dropped departed clients' lines: the selected client's are shown again if so.
    void departedInfoDropped();
    TMethod handler(const char* signature);

    tRestServer* Fsvr = nullptr;
    QString FselIP;
    tWSS* FWSS = nullptr;
    QPointer<TWSclient> FSelWSClient;
    QUuid m_selGuid;
    int m_lastPage = 0;
    // GUID -> the client's row.
    QHash<QUuid, int> m_clientRows;
    // Client events since the last batch; one batch (one repaint) per kClientBatchMs at most, per
    // kBusyClientBatchMs while changes keep coming.
    QList<ClientChange> m_clientChanges;
    QTimer* m_clientBatch = nullptr;
    QElapsedTimer m_lastClientBatch;

public:
    static constexpr int kClientBatchMs = 100;
    static constexpr int kBusyClientBatchMs = 500;
};

// The program's window, made at start-up.
extern TVornServerForm* vornServerForm;

} // namespace vorn
