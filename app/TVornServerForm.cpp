/*
 * Builds the main window and connects it to the REST server, the WebSocket server and the tray
 * icon. The constructor creates the widgets and the tray item; SetSVR() and setwss() then bind the
 * servers and install this form's handlers in them. Client arrivals and departures are queued, and
 * a timer applies them to the list model in batches, while removals are applied at once.
 * m_clientRows maps each listed GUID to its row and has to match the model whenever a batch or a
 * removal has finished. Closing normally hides the window; only with IsCLosing set, or when the
 * session ends, does it really close.
 */
#include "TVornServerForm.h"

#include "ClientListModel.h"
#include "TFMXTrayItem.h"
#include "TObjectInspector.h"

#include "core/ExePath.h"
#include "core/DateTimeText.h"
#include "core/ValueTypes.h"
#include "logging/LogTest.h"
#include "logapp/LogInfo.h"
#include "rtl/TStringList.h"
#include "server/files/RestServerWrapper.h"
#include "server/ws/WSS.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace vorn {

// Set by MakeWindow() and cleared by the form's destructor, so code that may run after the window
// is gone can test it.
TVornServerForm* vornServerForm = nullptr;

namespace {

// The values are tab positions in Pages and have to follow the order of the addTab() calls in
// buildComponents().
enum RestPage { pgSummary = 0, pgSystemInfo = 1, pgDetails = 2 };

// The label text of a path that opens its folder when clicked.
QLabel* pathLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The link is a bare path without a scheme. With external links off, the label emits
    // linkActivated instead of opening it itself, and the path can be turned into a file URL.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& link) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(link));
    });
    return label;
}

void setPath(QLabel* label, const QString& path)
{
    // Escaping keeps a path with an ampersand or a quote from breaking the markup. The one
    // argument fills both places, the link target and the visible text.
    label->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(path.toHtmlEscaped()));
}

QWidget* page(const QString& name, QWidget* parent = nullptr)
{
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}


} // namespace

TVornServerForm::TVornServerForm(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("VornServerForm"));
    // The widgets have to exist first: FormCreate() uses the menu, the pages and the labels made
    // here.
    buildComponents();
    FormCreate();
}

TVornServerForm::~TVornServerForm()
{
    // ShutdownServers() deletes the window before it stops the servers, so a handler left behind
    // would point to a destroyed form. Each one is cleared only if it still belongs to this form,
    // which leaves a handler set by another object in place.
    if (Fsvr && Fsvr->onActiveChange().data == this)
        Fsvr->setOnActiveChange({});
    if (FWSS && FWSS->onNewClient().data == this)
        FWSS->setonNewClient({});
    if (FWSS && FWSS->onClientGone().data == this)
        FWSS->setonClientGone({});
    if (tray && tray->myowner == this)
        tray = nullptr;
    if (vornServerForm == this)
        vornServerForm = nullptr;
}

void TVornServerForm::buildComponents()
{
    QIcon icon(QStringLiteral(":/vorn/app/Pelm.ico"));
    setWindowIcon(icon);
    resize(770, 725);

    pc = new QTabWidget(this);
    pc->setObjectName(QStringLiteral("pc"));
    pc->setContentsMargins(10, 10, 10, 10);
    setCentralWidget(pc);

    // REST tab
    pxRest = page(QStringLiteral("pxRest"));
    auto* restLayout = new QVBoxLayout(pxRest);
    Panel1 = page(QStringLiteral("Panel1"), pxRest);
    auto* p1 = new QHBoxLayout(Panel1);
    lbURI = new QLabel(Panel1);
    lbURI->setObjectName(QStringLiteral("lbURI"));
    lbURI->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbStatus = new QLabel(Panel1);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    QFont bold = lbStatus->font();
    bold.setBold(true);
    lbStatus->setFont(bold);
    p1->addWidget(lbURI, 1);
    p1->addWidget(lbStatus, 0, Qt::AlignRight);
    restLayout->addWidget(Panel1);

    Pages = new QTabWidget(pxRest);
    Pages->setObjectName(QStringLiteral("Pages"));
    Pages->setTabPosition(QTabWidget::South);
    restLayout->addWidget(Pages, 1);

    Summary = new QScrollArea;
    Summary->setObjectName(QStringLiteral("Summary"));
    Summary->setWidgetResizable(true);
    auto* summaryBody = new QWidget;
    auto* sl = new QVBoxLayout(summaryBody);
    gbPath = new QGroupBox(QStringLiteral("Path"), summaryBody);
    gbPath->setObjectName(QStringLiteral("gbPath"));
    auto* pl = new QVBoxLayout(gbPath);
    JamDir = pathLabel(QStringLiteral("JamDir"), gbPath);
    JamEXE = pathLabel(QStringLiteral("JamEXE"), gbPath);
    pl->addWidget(JamDir);
    pl->addWidget(JamEXE);
    gbIPs = new QGroupBox(QStringLiteral("IPs"), summaryBody);
    gbIPs->setObjectName(QStringLiteral("gbIPs"));
    auto* il = new QVBoxLayout(gbIPs);
    lbIps = new QListWidget(gbIPs);
    lbIps->setObjectName(QStringLiteral("lbIps"));
    il->addWidget(lbIps);
    gbOstel = new QGroupBox(QStringLiteral("Ostel"), summaryBody);
    gbOstel->setObjectName(QStringLiteral("gbOstel"));
    auto* ol = new QVBoxLayout(gbOstel);
    lbOstel = new QLabel(gbOstel);
    lbOstel->setObjectName(QStringLiteral("lbOstel"));
    ol->addWidget(lbOstel);
    gbSwagger = new QGroupBox(QStringLiteral("Swagger"), summaryBody);
    gbSwagger->setObjectName(QStringLiteral("gbSwagger"));
    auto* swl = new QVBoxLayout(gbSwagger);
    lbSwagger = new QLabel(gbSwagger);
    lbSwagger->setObjectName(QStringLiteral("lbSwagger"));
    lbSwagger->setTextInteractionFlags(Qt::TextSelectableByMouse);
    swl->addWidget(lbSwagger);
    gbToken = new QGroupBox(QStringLiteral("REST token"), summaryBody);
    gbToken->setObjectName(QStringLiteral("gbToken"));
    auto* tl = new QHBoxLayout(gbToken);
    lbToken = new QLabel(gbToken);
    lbToken->setObjectName(QStringLiteral("lbToken"));
    lbToken->setWordWrap(true);
    lbToken->setTextInteractionFlags(Qt::TextSelectableByMouse);
    btnCopyToken = new QPushButton(QStringLiteral("Copy token"), gbToken);
    btnCopyToken->setObjectName(QStringLiteral("btnCopyToken"));
    tl->addWidget(lbToken, 1);
    tl->addWidget(btnCopyToken);
    sl->addWidget(gbPath);
    sl->addWidget(gbIPs, 1);
    sl->addWidget(gbOstel);
    sl->addWidget(gbSwagger);
    sl->addWidget(gbToken);
    Summary->setWidget(summaryBody);
    Pages->addTab(Summary, QStringLiteral("Summary"));

    pSysInfo = page(QStringLiteral("pSysInfo"));
    ixSys = new TObjectInspector(pSysInfo);
    ixSys->setObjectName(QStringLiteral("ixSys"));
    (new QVBoxLayout(pSysInfo))->addWidget(ixSys);
    Pages->addTab(pSysInfo, QStringLiteral("System Info"));

    pDetails = page(QStringLiteral("pDetails"));
    ix = new TObjectInspector(pDetails);
    ix->setObjectName(QStringLiteral("ix"));
    (new QVBoxLayout(pDetails))->addWidget(ix);
    Pages->addTab(pDetails, QStringLiteral("Details"));

    Panel2 = page(QStringLiteral("Panel2"), pxRest);
    auto* p2 = new QHBoxLayout(Panel2);
    btnSS = new QPushButton(QStringLiteral("Stop Server"), Panel2);
    btnSS->setObjectName(QStringLiteral("btnSS"));
    SpeedButton1 = new QPushButton(QStringLiteral("Shutdown Server"), Panel2);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    p2->addWidget(btnSS);
    p2->addStretch(1);
    p2->addWidget(SpeedButton1);
    restLayout->addWidget(Panel2);
    pc->addTab(pxRest, QStringLiteral("REST"));

    // WebSocket tab
    pWs = page(QStringLiteral("pWs"));
    pcWS = new QTabWidget(pWs);
    pcWS->setObjectName(QStringLiteral("pcWS"));
    (new QVBoxLayout(pWs))->addWidget(pcWS);
    pwsClients = page(QStringLiteral("pwsClients"));
    auto* cl = new QVBoxLayout(pwsClients);
    // The list view reads this model directly; rows change only through the model's methods, which
    // tell the view.
    clientList = new ClientListModel(this);
    tvwsClients = new QTreeView(pwsClients);
    tvwsClients->setObjectName(QStringLiteral("tvwsClients"));
    tvwsClients->setModel(clientList);
    tvwsClients->setRootIsDecorated(false);
    tvwsClients->setItemsExpandable(false);
    tvwsClients->setUniformRowHeights(true); // rows laid out without measuring each
    tvwsClients->setColumnWidth(0, 70);
    tvwsClients->setColumnWidth(1, 300); // a whole GUID

    tvwsClient = new QTreeWidget(pwsClients);
    tvwsClient->setObjectName(QStringLiteral("tvwsClient"));
    tvwsClient->setColumnCount(2);
    tvwsClient->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Value")});
    tvwsClient->setRootIsDecorated(false);
    tvwsClient->setUniformRowHeights(true);
    tvwsClient->setColumnWidth(0, 450);
    cl->addWidget(tvwsClients, 1);
    cl->addWidget(tvwsClient, 1);
    pcWS->addTab(pwsClients, QStringLiteral("Clients"));
    pwsDetails = page(QStringLiteral("pwsDetails"));
    ixws = new TObjectInspector(pwsDetails);
    ixws->setObjectName(QStringLiteral("ixws"));
    (new QVBoxLayout(pwsDetails))->addWidget(ixws);
    pcWS->addTab(pwsDetails, QStringLiteral("Details"));
    pc->addTab(pWs, QStringLiteral("WebSocket Server"));
    pc->setCurrentWidget(pWs);

    // The tray icon's menu
    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    // The title and folder entries stay blank until SetSVR() knows the server.
    miTitle = pm->addAction(QString());
    miTitle->setObjectName(QStringLiteral("miTitle"));
    miFolder = pm->addAction(QString());
    miFolder->setObjectName(QStringLiteral("miFolder"));
    miShow = pm->addAction(QStringLiteral("Show"));
    miShow->setObjectName(QStringLiteral("miShow"));
    pm->addSeparator();
    ShutdownServer1 = pm->addAction(QStringLiteral("Shutdown Server"));
    ShutdownServer1->setObjectName(QStringLiteral("ShutdownServer1"));

    // Connecting comes after the tabs are filled, because a tab widget already emits
    // currentChanged when its first page is added, and the handlers should not run on a half-built
    // form.
    connect(btnSS, &QPushButton::clicked, this, &TVornServerForm::btnSSClick);
    connect(btnCopyToken, &QPushButton::clicked, this, [this] {
        // The label shows only where the token comes from, or an error, so the value is fetched
        // from the server at the click.
        if (Fsvr && !Fsvr->token().value.isEmpty())
            QGuiApplication::clipboard()->setText(QString::fromLatin1(Fsvr->token().value));
    });
    connect(SpeedButton1, &QPushButton::clicked, this, &TVornServerForm::SpeedButton1Click);
    // The list box's click event comes for a keyboard selection too.
    connect(lbIps, &QListWidget::itemClicked, this, &TVornServerForm::lbIpsClick);
    // A mouse click on another row arrives through both signals. Running lbIpsClick() twice does
    // no harm, as it sets the same texts again.
    connect(lbIps, &QListWidget::currentRowChanged, this, [this] { lbIpsClick(); });

    m_clientBatch = new QTimer(this);
    m_clientBatch->setSingleShot(true);
    m_clientBatch->setInterval(kClientBatchMs);
    connect(m_clientBatch, &QTimer::timeout, this, &TVornServerForm::applyClientChanges);
    // currentChanged comes after the page has switched, so a refusal has to go back to the
    // remembered page; the blocker keeps that step from calling this handler again.
    connect(Pages, &QTabWidget::currentChanged, this, [this](int index) {
        if (!PagesBeforeChangePage(index)) {
            QSignalBlocker block(Pages);
            Pages->setCurrentIndex(m_lastPage);
            return;
        }
        m_lastPage = index;
    });
    connect(pcWS, &QTabWidget::currentChanged, this, &TVornServerForm::pcWSChange);
    connect(tvwsClients, &QTreeView::clicked, this, &TVornServerForm::tvwsClientsNodeClick);
    connect(miTitle, &QAction::triggered, this, &TVornServerForm::miShowClick);
    connect(miShow, &QAction::triggered, this, &TVornServerForm::miShowClick);
    connect(miFolder, &QAction::triggered, this, &TVornServerForm::miFolderClick);
    connect(ShutdownServer1, &QAction::triggered, this, &TVornServerForm::ShutdownServer1Click);
}

void TVornServerForm::FormCreate()
{
    // The tray class keeps only a pointer to the icon, so the icon has to outlive this call. The
    // pointer is set before the tray item is made, since without it the constructor would load an
    // icon file and throw if that is missing.
    static QIcon windowIcon;
    windowIcon = this->windowIcon();
    TFMXTrayItem::ficonObject = &windowIcon;
    tray = new TFMXTrayItem(this);
    tray->setpm(pm);
    // The window has not been shown yet, so it gets the tool flag without appearing; MakeWindow()
    // shows it later.
    tray->HideOnTaskBar();
    Pages->setCurrentIndex(pgSummary);
    tLogTest* logger = globalOstel();
    lbOstel->setText(logger->server() + QStringLiteral(" (") + logger->service() + u')');
}

// Fsvr is stored first, because selecting an address further down builds the URL labels from it. A
// null server only hides the REST tab and leaves the other widgets as they were.
void TVornServerForm::SetSVR(tRestServer* server)
{
    Fsvr = server;
    pc->setTabVisible(pc->indexOf(pxRest), server != nullptr);
    if (!server)
        return;
    setWindowTitle(server->Name());
    ix->setInspected(server);
    setPath(JamDir, server->ServerDir());
    setPath(JamEXE, server->ServerEXE());
    lbIps->clear();
    lbIps->addItem(QStringLiteral("127.0.0.1"));
    if (!server->hostname().isEmpty())
        lbIps->addItem(server->hostname());
    if (tLogInfo* info = logInfo()) {
        // The list returned is owned here and freed at the end of the block; a null one adds no
        // addresses.
        if (std::unique_ptr<TStringList> ips{info->IPsAsList()})
            lbIps->addItems(ips->items());
    }
    lbSwagger->setText(server->LiveSwaggerURL());
    const RestToken& token = server->token();
    lbToken->setText(token.error.isEmpty() ? token.origin : token.error);
    btnCopyToken->setEnabled(token.error.isEmpty() && !token.value.isEmpty());
    lbIps->setCurrentRow(0);
    lbIpsClick();
    miTitle->setText(server->Name());
    miFolder->setText(server->ServerEXE());
    // StartServers() activates the server before the window exists, so no change event will report
    // that state; it is read once here, and the handler takes care of later changes.
    UpdateStatus();
    server->setOnActiveChange(handler("SvrActiveCHange(QObject*)"));
}

void TVornServerForm::setwss(tWSS* server)
{
    FWSS = server;
    pc->setTabVisible(pc->indexOf(pWs), server != nullptr);
    if (!server)
        return;
    ixws->setInspected(server);
    server->setonNewClient(handler("wsNewClient(vorn::TWSclient*)"));
    server->setonClientGone(handler("wsClientGone(vorn::TWSclient*,int)"));
    // Unique connections keep a second call with the same server from running these slots twice
    // per signal.
    connect(server, &tWSS::clientsRemoved, this, &TVornServerForm::clientsRemoved, Qt::UniqueConnection);
    connect(server, &tWSS::departedInfoDropped, this, &TVornServerForm::departedInfoDropped, Qt::UniqueConnection);
}

void TVornServerForm::SetSelIP(const QString& address)
{
    FselIP = address;
    if (!Fsvr)
        return;
    // Swaps the first "localhost", 9 characters long and in either case, for the chosen address:
    // with box7 selected, localhost:2002 becomes box7:2002. A URL without that word stays as it
    // is.
    auto replaced = [&](QString url) {
        const qsizetype at = url.indexOf(QStringLiteral("localhost"), 0, Qt::CaseInsensitive);
        if (at >= 0)
            url.replace(at, 9, address);
        return url;
    };
    lbURI->setText(replaced(Fsvr->LiveURL()));
    lbSwagger->setText(replaced(Fsvr->LiveSwaggerURL()));
}

TWSclient* TVornServerForm::SelWSClient() const
{
    // When no record pointer is held but a GUID is still remembered, the record is looked up again
    // in the server's clients.
    if (FSelWSClient || m_selGuid.isNull() || !FWSS)
        return FSelWSClient;
    return FWSS->clients()->value(m_selGuid);
}

void TVornServerForm::setSelWSClient(TWSclient* client)
{
    FSelWSClient = client;
    // The GUID is kept beside the pointer so that clientsRemoved() can recognise the selected
    // client by its GUID alone. A null client clears both, along with the lines shown.
    m_selGuid = client ? QUuid::fromString(client->Guid()) : QUuid();
    tvwsClient->setUpdatesEnabled(false);
    tvwsClient->clear();
    if (client) {
        // Line by line from what the record keeps: no copy of them stays with the record.
        const qsizetype count = client->infoCount();
        QList<QTreeWidgetItem*> rows;
        rows.reserve(count);
        for (qsizetype i = 0; i < count; ++i)
            rows.append(new QTreeWidgetItem(QStringList{client->infoLine(i), QString()}));
        tvwsClient->addTopLevelItems(rows);
    }
    tvwsClient->setUpdatesEnabled(true);
}

void TVornServerForm::departedInfoDropped()
{
    // The lines shown are those the record still holds.
    TWSclient* client = SelWSClient();
    // Differing counts mean that the record shown has lost lines. Otherwise the signal concerned
    // other clients, and the list keeps its scroll position.
    if (client && client->infoCount() != tvwsClient->topLevelItemCount())
        setSelWSClient(client);
}

void TVornServerForm::UpdateStatus()
{
    if (!Fsvr)
        return;
    const bool live = Fsvr->active();
    btnSS->setText(live ? QStringLiteral("Stop Server") : QStringLiteral("Start Server"));
    lbStatus->setText(live ? QStringLiteral("Live") : QStringLiteral("Offline"));
    QPalette p = lbStatus->palette();
    p.setColor(QPalette::WindowText, live ? QColor(0, 128, 0) : QColor(255, 0, 0));
    lbStatus->setPalette(p);
}

void TVornServerForm::DoUpdateWS()
{
    if (!FWSS)
        return;
    // The number comes from the server, not from the list model, so it can differ from the visible
    // rows while changes wait in the batch.
    pcWS->setTabText(pcWS->indexOf(pwsClients), QStringLiteral("Clients (%1)").arg(FWSS->clients()->count()));
}

void TVornServerForm::btnSSClick()
{
    // Only switches the server; the button and status label follow through SvrActiveCHange().
    if (Fsvr)
        Fsvr->setActive(!Fsvr->active());
}

void TVornServerForm::SvrActiveCHange(QObject*)
{
    UpdateStatus();
}

void TVornServerForm::lbIpsClick()
{
    if (QListWidgetItem* item = lbIps->currentItem())
        SetSelIP(item->text());
}

bool TVornServerForm::PagesBeforeChangePage(int newPage)
{
    // Filled when the page is opened, so the system values are those of that moment.
    if (Fsvr && newPage == pgSystemInfo) {
        ixSys->setInspected(logInfo());
        ixSys->RebuildList();
    }
    return true;
}

void TVornServerForm::pcWSChange()
{
    if (FWSS && pcWS->currentWidget() == pwsDetails) {
        ixws->setInspected(FWSS);
        ixws->RebuildList();
    }
}

TMethod TVornServerForm::handler(const char* signature)
{
    // The text has to match the slot's normalized signature, namespaces included. A renamed slot
    // still compiles, but indexOfMethod() then gives -1 and the TMethod holds an invalid method.
    return TMethod{this, metaObject()->method(metaObject()->indexOfMethod(signature))};
}

void TVornServerForm::wsNewClient(TWSclient* client)
{
    if (client)
        queueClientChange(client, true);
}

void TVornServerForm::wsClientGone(TWSclient* client, int)
{
    if (client)
        queueClientChange(client, false);
}

void TVornServerForm::queueClientChange(const TWSclient* client, bool live)
{
    // The GUID is copied out now, so a queued change does not need the client record to live until
    // the timer fires. Text that is no GUID parses to null and is dropped.
    const QUuid guid = QUuid::fromString(client->Guid());
    if (guid.isNull())
        return;
    // The arrival time is taken here rather than when the batch is applied, so waiting does not
    // shift it. A departure's 0.0 is a filler that applyClientChanges() does not use.
    m_clientChanges.append({guid, live, live ? nowDays() : 0.0});
    // A running timer is not restarted; otherwise a steady stream of events could put off the
    // update without end.
    if (!m_clientBatch->isActive()) {
        // A change after a quiet spell shows soon; in a stream of them (a burst of connections)
        // each repaint of the list waits longer, so the burst is served sooner.
        const bool busy = m_lastClientBatch.isValid() && m_lastClientBatch.elapsed() < kBusyClientBatchMs;
        m_clientBatch->start(busy ? kBusyClientBatchMs : kClientBatchMs);
    }
}

// One pass over the events of the batch: rows found by GUID, new rows appended in one insertion,
// changed rows told in one range, the caption set once.
void TVornServerForm::applyClientChanges()
{
    if (m_clientChanges.isEmpty())
        return;
    // Restarts the clock by which queueClientChange() tells a busy stream from a quiet spell.
    m_lastClientBatch.start();
    const QList<ClientChange> changes = std::exchange(m_clientChanges, {});
    QList<ClientListModel::Row> added;
    QHash<QUuid, qsizetype> addedAt; // GUID -> index in added
    const int firstNew = clientList->rowCount();
    // Starts as an empty range, since firstNew is at least 0 and the end is -1. If rows 4 and 9
    // change, it grows to 4-9 and the rows between are repainted too.
    int changedFirst = firstNew;
    int changedLast = -1;
    auto apply = [](ClientListModel::Row& row, const ClientChange& change) {
        row.live = change.live;
        // A departure keeps the time of connection; only an arrival sets a new one.
        if (change.live)
            row.time = change.time;
    };
    for (const ClientChange& change : changes) {
        const QUuid& guid = change.guid;
        if (const auto it = m_clientRows.constFind(guid); it != m_clientRows.cend()) {
            // A number from firstNew up belongs to a client first seen in this batch, whose row is
            // not in the model yet. With 10 rows, a client that arrives gets number 10; if it
            // leaves in the same batch, its entry in added is changed and it appears once, as
            // Dead.
            if (*it >= firstNew) {
                apply(added[addedAt.value(guid)], change);
                continue;
            }
            ClientListModel::Row row = clientList->row(*it);
            apply(row, change);
            clientList->setRow(*it, row);
            changedFirst = std::min(changedFirst, *it);
            changedLast = std::max(changedLast, *it);
        } else if (change.live) {
            // The number the row will have after append(): with 10 rows, the third new client gets
            // 12. A departure of an unknown GUID adds no row.
            m_clientRows.insert(guid, firstNew + int(added.size()));
            addedAt.insert(guid, added.size());
            added.append({guid, change.time, true});
        }
    }
    // The changed range covers only old rows, so it is told before the new ones are added. Nothing
    // else may insert rows before append(), or the numbers stored above would be wrong.
    clientList->changed(changedFirst, changedLast);
    clientList->append(std::move(added));
    DoUpdateWS();
}

void TVornServerForm::clientsRemoved(const QStringList& guids)
{
    // The set drops repeated GUIDs, so each row number is collected once, as remove() needs.
    QSet<QUuid> gone;
    gone.reserve(guids.size());
    for (const QString& guid : guids)
        gone.insert(QUuid::fromString(guid));
    if (gone.contains(m_selGuid))
        setSelWSClient(nullptr);
    // A queued arrival of a removed client would otherwise bring its row back when the timer
    // fires.
    m_clientChanges.removeIf([&](const ClientChange& change) { return gone.contains(change.guid); });
    QList<int> rows;
    for (const QUuid& guid : std::as_const(gone))
        if (const auto it = m_clientRows.constFind(guid); it != m_clientRows.cend())
            rows.append(*it);
    // A hash set has no useful order, and remove() expects ascending numbers.
    std::sort(rows.begin(), rows.end());
    clientList->remove(rows);
    // Each removal shifts the rows after it: without B, the rows A, B, C leave C at 1 instead of
    // 2. The map is therefore rebuilt from the model.
    m_clientRows.clear();
    m_clientRows.reserve(clientList->rowCount());
    for (int i = 0; i < clientList->rowCount(); ++i)
        m_clientRows.insert(clientList->row(i).guid, i);
    DoUpdateWS();
}

void TVornServerForm::tvwsClientsNodeClick(const QModelIndex& node)
{
    const QUuid guid = clientList->guid(node);
    if (guid.isNull())
        return;
    // The model holds no record pointers, so the record is looked up at the click. A client the
    // server no longer has clears the details.
    setSelWSClient(FWSS ? FWSS->clients()->value(guid) : nullptr);
}

void TVornServerForm::miShowClick()
{
    // Comes before the tray call, which shows the window again after a flag change only if it was
    // visible.
    show();
    if (tray)
        tray->ShowOnTaskBar();
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void TVornServerForm::miFolderClick()
{
    if (Fsvr)
        QDesktopServices::openUrl(QUrl::fromLocalFile(Fsvr->ServerDir()));
}

void TVornServerForm::SpeedButton1Click()
{
    // Has to be set before close(), or closeEvent() would just hide the window. The accepted close
    // deletes the form, as MakeWindow() asks, and its destroyed signal ends the event loop.
    IsCLosing = true;
    close();
}

void TVornServerForm::ShutdownServer1Click()
{
    IsCLosing = true;
    close();
}

void TVornServerForm::lbURIDblClick()
{
    QGuiApplication::clipboard()->setText(lbURI->text());
}

void TVornServerForm::closeEvent(QCloseEvent* event)
{
    // A desktop session that is ending must not be held up by a refused close, so it counts as a
    // real one.
    if (IsCLosing || qApp->isSavingSession()) {
        event->accept();
        return;
    }
    event->ignore();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // No tray to come back from: keep the window reachable from the taskbar.
        showMinimized();
        return;
    }
    // The tool flag is set while the window is still visible; setToolWindow() may show it again,
    // so hide() has to come last.
    if (tray)
        tray->HideOnTaskBar();
    hide();
}

} // namespace vorn
