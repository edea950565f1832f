// The main window bound to a real REST server and WebSocket server on free ports.

#include "TestSupport.h"

#include "app/Startup.h"
#include "app/TObjectInspector.h"
#include "app/TVornServerForm.h"
#include "logging/LogLink.h"
#include "logging/LogTest.h"
#include "logapp/VornThread.h"
#include "rtl/TStringList.h"
#include "server/files/RestServerWrapper.h"
#include "server/ws/WSS.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <QSet>

#include <functional>
#include <memory>
#include <vector>

using namespace vorn;

// The window runs on the program's event loop.
void vornBeforeTestApplication()
{
    // WindowScreenshot's main also makes this call before it builds its QApplication. Keep it
    // ahead of the application object, so the tests run on the same loop as the program.
    chooseEventLoop();
}

namespace {

using test::waitFor;

// Takes the colour from the label's palette, WindowText being the role a QLabel draws its text
// with, so a test can compare it with an exact RGB value.
QColor statusColour(const TVornServerForm& form)
{
    return form.lbStatus->palette().color(QPalette::WindowText);
}

// The client list as the window shows it: rows, and the text of a cell.
int clientRows(const TVornServerForm& form)
{
    // Called without a parent index, rowCount() gives the top-level rows, one per client, dead
    // ones included.
    return form.tvwsClients->model()->rowCount();
}

// The tests read three columns: 0 is the status, "Live" or "Dead", 1 the client's GUID and 2 its
// time.
QString clientCell(const TVornServerForm& form, int row, int column)
{
    return form.tvwsClients->model()->index(row, column).data().toString();
}

// What the model checker reports (category "qt.modeltest") while one lives.
class ModelCheckReports {
public:
    // One checker may live at a time. A second one would save handle() itself as the previous
    // handler, and a message of another category would then call handle() without end.
    ModelCheckReports() { s_previous = qInstallMessageHandler(&ModelCheckReports::handle); }
    ~ModelCheckReports() { qInstallMessageHandler(s_previous); }
    ModelCheckReports(const ModelCheckReports&) = delete;
    ModelCheckReports& operator=(const ModelCheckReports&) = delete;
    // The list is static and outlives the checker, so a test has to clear it before it starts
    // collecting, or reports of an earlier checker would count as its own.
    static QStringList& reports()
    {
        static QStringList list;
        return list;
    }

private:
    // Qt takes a plain function as message handler, with no object to go with it. That is why this
    // method, the list and the saved handler are all static.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // A message can come without a category, so the pointer is tested first. Messages of other
        // categories go on to the previous handler and still show up in the test's output.
        if (context.category && qstrcmp(context.category, "qt.modeltest") == 0)
            reports() << text;
        else if (s_previous)
            s_previous(type, context, text);
    }
    static inline QtMessageHandler s_previous = nullptr;
};

// The lines go into the JSON text as they are, with no escaping here. A caller passes line breaks
// already escaped: "one\\r\\ntwo" in C++ puts one\r\ntwo into the message, which the JSON reader
// turns into two lines.
QString mkinit(const QString& lines)
{
    return QStringLiteral("{\"$type\":\"twsMessage\",\"data\":\"\",\"DataString\":\"%1\",\"fn\":\"\",\"Guid\":\"\","
                          "\"Kind\":\"mkinit\"}")
        .arg(lines);
}

// The program's units, initialized once as at start-up, and their threads stopped at the end.
class ProgramUnits : public ::testing::Environment {
public:
    void SetUp() override { InitializeUnits(); }
    void TearDown() override
    {
        // Threads first, then the log, the same order in which the start-up test ends.
        stopThreads();
        VornLog::Shutdown();
    }
};

// Runs while the program's static objects are built, before any test starts. GoogleTest takes over
// the environment and deletes it; the variable is there only so that the call can stand at
// namespace level.
const auto* const units = ::testing::AddGlobalTestEnvironment(new ProgramUnits);

// Gives each test its own pair of running servers and a shown window bound to both, so a test may
// stop a server, unbind it or close the window without touching the next test.
class ServerFormTest : public ::testing::Test {
protected:
    // Each server gets its settings before it is started: name, port and host name before
    // LoadServer(), the WebSocket port before setActive(). The window is bound last, so it meets
    // servers that already run and opens with the status "Live".
    void SetUp() override
    {
        // Kept in a member because url() and the inspector test need the same number again.
        restPort = test::freePort();
        server = std::make_unique<tRestServer>();
        server->setName(QStringLiteral("demo"));
        server->setPort(restPort);
        server->setHostname(QStringLiteral("vorn-test-host"));
        server->LoadServer();
        wss = std::make_unique<tWSS>();
        wss->setport(test::freePort());
        wss->setActive(true);
        form = std::make_unique<TVornServerForm>();
        form->SetSVR(server.get());
        form->setwss(wss.get());
        form->show();
    }

    void TearDown() override
    {
        // The window goes first because it was given plain pointers to both servers, which must
        // stay valid as long as it lives.
        form.reset();
        wss.reset();
        // A test may have stopped the server already, so it is switched off only while it is
        // active.
        if (server->active())
            server->setActive(false);
        server.reset();
    }

    QString url(const QString& host) const
    {
        return QStringLiteral("http://%1:%2/demo").arg(host).arg(restPort);
    }

    uint16_t restPort = 0;
    // The servers are declared before the window on purpose. Members are destroyed in reverse
    // order, so the window still goes first when SetUp() throws and TearDown() never runs.
    std::unique_ptr<tRestServer> server;
    std::unique_ptr<tWSS> wss;
    std::unique_ptr<TVornServerForm> form;
};

} // namespace

TEST_F(ServerFormTest, AddressesUrlsAndTheChosenAddress)
{
    // Items 0 and 1 are read below, and item() returns null past the end, so a shorter list has to
    // stop the test here.
    ASSERT_GE(form->lbIps->count(), 2);
    EXPECT_EQ(form->lbIps->item(0)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(form->lbIps->item(1)->text(), QStringLiteral("vorn-test-host"));
    EXPECT_EQ(form->lbIps->currentRow(), 0);
    EXPECT_EQ(form->lbURI->text(), url(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(form->lbSwagger->text(), url(QStringLiteral("127.0.0.1")) + QStringLiteral("/SwaggerUI"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("demo"));
    EXPECT_EQ(form->miTitle->text(), QStringLiteral("demo"));

    // Setting the row from code is no mouse click, so the click handler is called by hand to
    // complete what a user would do.
    form->lbIps->setCurrentRow(1);
    form->lbIpsClick();
    EXPECT_EQ(form->selIP(), QStringLiteral("vorn-test-host"));
    EXPECT_EQ(form->lbURI->text(), url(QStringLiteral("vorn-test-host")));
    EXPECT_EQ(form->lbSwagger->text(), url(QStringLiteral("vorn-test-host")) + QStringLiteral("/SwaggerUI"));
}

// Choosing an address with the keyboard updates both addresses as the mouse does.
TEST_F(ServerFormTest, KeyboardSelectionOfAnAddressUpdatesTheUrls)
{
    ASSERT_GE(form->lbIps->count(), 2);
    // The address list is on the REST page, and a widget on a hidden page cannot take the keyboard
    // focus.
    form->pc->setCurrentWidget(form->pxRest);
    form->lbIps->setFocus();
    // Each step starts where the one before ended. With three addresses the rows run 1, 0, 2, 0,
    // which covers both neighbours and both ends of the list.
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Up, 0}, {Qt::Key_End, int(form->lbIps->count()) - 1}, {Qt::Key_Home, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.row);
        QKeyEvent press(QEvent::KeyPress, step.key, Qt::NoModifier);
        // sendEvent() delivers the key press before it returns, so the checks below need no wait.
        QApplication::sendEvent(form->lbIps, &press);
        ASSERT_EQ(form->lbIps->currentRow(), step.row);
        const QString address = form->lbIps->item(step.row)->text();
        EXPECT_EQ(form->selIP(), address);
        EXPECT_EQ(form->lbURI->text(), url(address));
        EXPECT_EQ(form->lbSwagger->text(), url(address) + QStringLiteral("/SwaggerUI"));
    }
}

// Many clients come and go: each keeps one row, none is removed, the caption counts them all.
TEST_F(ServerFormTest, ManyClientsKeepTheirRowsAndTheCaptionCountsThem)
{
    // An even number, so that the clients split into equal halves: the 150 with odd numbers close
    // themselves and the 150 with even numbers stay.
    const int total = 300;
    // The view is told of each change as the model makes it, through the whole churn.
    ModelCheckReports checks;
    ModelCheckReports::reports().clear();
    // In Warning mode a broken model rule is logged instead of ending the program, so
    // ModelCheckReports can collect it and the last line of the test can print all of them.
    QAbstractItemModelTester tester(form->tvwsClients->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    std::vector<std::unique_ptr<QWebSocket>> sockets;
    const QUrl address(QStringLiteral("ws://127.0.0.1:%1").arg(wss->port()));
    for (int i = 0; i < total; ++i) {
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket* s = socket.get();
        // A client with an odd number leaves as soon as the server's first text reaches it, so
        // arrivals and departures mix while later clients are still connecting. The socket is also
        // the connection's context, so the handler goes when the socket does.
        QObject::connect(s, &QWebSocket::textMessageReceived, s, [s, i] {
            if (i % 2)
                s->close();
        });
        s->open(address);
        // Moving the pointer does not move the socket, so the address held by the handler above
        // stays valid while the vector grows.
        sockets.push_back(std::move(socket));
    }
    // Counts the rows with the given status; each comparison adds 0 or 1.
    auto rows = [&](const QString& status) {
        int n = 0;
        for (int i = 0; i < clientRows(*form); ++i)
            n += clientCell(*form, i, 0) == status;
        return n;
    };
    // Waits for 150 rows of each kind. The limit of 20 seconds leaves room for 300 handshakes, and
    // on failure the message tells how far the list got.
    ASSERT_TRUE(waitFor([&] { return rows(QStringLiteral("Dead")) == total / 2 && rows(QStringLiteral("Live")) == total / 2; }, 20000))
        << rows(QStringLiteral("Live")) << " live, " << rows(QStringLiteral("Dead")) << " dead";
    EXPECT_EQ(form->pcWS->tabText(0), QStringLiteral("Clients (%1)").arg(total));

    // Destroying a socket closes its connection, so the 150 rows still "Live" must turn "Dead"
    // without one of them disappearing.
    sockets.clear(); // the others leave too
    ASSERT_TRUE(waitFor([&] { return rows(QStringLiteral("Dead")) == total; }, 20000));
    EXPECT_EQ(clientRows(*form), total);
    EXPECT_EQ(form->pcWS->tabText(0), QStringLiteral("Clients (%1)").arg(total));
    // A set drops duplicates, so 300 entries from 300 rows prove that no client was listed twice.
    QSet<QString> guids;
    for (int i = 0; i < total; ++i)
        guids.insert(clientCell(*form, i, 1));
    EXPECT_EQ(guids.size(), total) << "one row per client";
    EXPECT_EQ(ModelCheckReports::reports(), QStringList());
}

TEST_F(ServerFormTest, TokenOriginAndCopyButton)
{
    // The first field is the token that the button copies, the second the place it came from,
    // which the label shows. The third is a message, empty here.
    server->setToken(RestToken{"the-secret", QStringLiteral("/home/u/.config/VornServerDemo/rest-token"), {}});
    // Binding the same server again makes the window read the token that was set after SetUp() had
    // bound it.
    form->SetSVR(server.get());
    EXPECT_EQ(form->lbToken->text(), QStringLiteral("/home/u/.config/VornServerDemo/rest-token"));
    ASSERT_TRUE(form->btnCopyToken->isEnabled());
    form->btnCopyToken->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the-secret"));

    // No token but a message: the label shows the message in place of the path, and the button is
    // disabled because there is nothing to copy.
    server->setToken(RestToken{{}, QStringLiteral("/x/rest-token"), QStringLiteral("The REST token file /x/rest-token may be read by others")});
    form->SetSVR(server.get());
    EXPECT_EQ(form->lbToken->text(), QStringLiteral("The REST token file /x/rest-token may be read by others"));
    EXPECT_FALSE(form->btnCopyToken->isEnabled());
    server->setToken({});
}

TEST_F(ServerFormTest, StopAndStartFlipTheButtonAndTheStatus)
{
    EXPECT_EQ(form->btnSS->text(), QStringLiteral("Stop Server"));
    EXPECT_EQ(form->lbStatus->text(), QStringLiteral("Live"));
    EXPECT_EQ(statusColour(*form), QColor(0, 128, 0));

    // click() runs the button's handler before it returns. The checks follow without a wait, so
    // the server has to be stopped, and the label and button updated, within the handler.
    form->btnSS->click();
    EXPECT_FALSE(server->active());
    EXPECT_EQ(form->btnSS->text(), QStringLiteral("Start Server"));
    EXPECT_EQ(form->lbStatus->text(), QStringLiteral("Offline"));
    EXPECT_EQ(statusColour(*form), QColor(255, 0, 0));

    form->btnSS->click();
    EXPECT_TRUE(server->active());
    EXPECT_EQ(form->btnSS->text(), QStringLiteral("Stop Server"));
    EXPECT_EQ(form->lbStatus->text(), QStringLiteral("Live"));
    EXPECT_EQ(statusColour(*form), QColor(0, 128, 0));
}

TEST_F(ServerFormTest, TheCloseButtonKeepsTheWindowAndShutdownClosesIt)
{
    // close() returns false when the window refuses the close event, which it does as long as
    // IsCLosing is not set.
    EXPECT_FALSE(form->close()) << "the close button only hides the window";
    // Either way of getting out of sight is accepted, hidden or minimized; miShowClick() has to
    // undo both.
    EXPECT_TRUE(!form->isVisible() || form->isMinimized());
    form->miShowClick();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());

    // This button sets IsCLosing, so the window now accepts being closed, unlike above.
    form->SpeedButton1->click();
    EXPECT_TRUE(form->IsCLosing);
    EXPECT_FALSE(form->isVisible());

    // The tray menu's "Shutdown Server" closes it too.
    form->IsCLosing = false;
    // The flag was cleared just before, so the checks below can only pass if the menu action sets
    // it again by itself.
    form->miShowClick();
    form->ShutdownServer1->trigger();
    EXPECT_TRUE(form->IsCLosing);
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ServerFormTest, ClientsLiveAndDeadWithTheirInformationLines)
{
    QWebSocket first, second;
    const QUrl address(QStringLiteral("ws://127.0.0.1:%1").arg(wss->port()));
    first.open(address);
    second.open(address);
    ASSERT_TRUE(waitFor([&] {
        return clientRows(*form) == 2 && first.state() == QAbstractSocket::ConnectedState
            && second.state() == QAbstractSocket::ConnectedState;
    }));
    // A text sent before the client's handshake completes would be dropped by the client.
    ASSERT_GT(first.sendTextMessage(mkinit(QStringLiteral("one\\r\\ntwo"))), 0);
    // The second client leaves without having sent any information lines, which gives the test a
    // dead client with an empty list.
    second.close();
    ASSERT_TRUE(waitFor([&] {
        int dead = 0;
        for (int i = 0; i < 2; ++i)
            dead += clientCell(*form, i, 0) == QStringLiteral("Dead");
        return dead == 1;
    }));
    EXPECT_EQ(form->pcWS->tabText(0), QStringLiteral("Clients (2)"));

    // Which client gets row 0 depends on whose handshake is done first, so the rows are told apart
    // by their status and not by their position.
    QModelIndex live;
    QModelIndex dead;
    for (int i = 0; i < 2; ++i) {
        const QModelIndex node = form->tvwsClients->model()->index(i, 0);
        (clientCell(*form, i, 0) == QStringLiteral("Live") ? live : dead) = node;
        // 32 hexadecimal digits and 4 hyphens make 36 characters; with braces it would be 38.
        EXPECT_EQ(clientCell(*form, i, 1).size(), 36) << "a GUID";
        EXPECT_FALSE(clientCell(*form, i, 2).isEmpty());
    }
    ASSERT_TRUE(live.isValid() && dead.isValid());
    // The lines reach the server some time after they were sent, so the click is repeated until
    // the list shows both of them.
    ASSERT_TRUE(waitFor([&] {
        form->tvwsClientsNodeClick(live);
        return form->tvwsClient->topLevelItemCount() == 2;
    }));
    EXPECT_EQ(form->tvwsClient->topLevelItem(0)->text(0), QStringLiteral("one"));
    EXPECT_EQ(form->tvwsClient->topLevelItem(1)->text(0), QStringLiteral("two"));
    // The two lines of the live client must go from the list, not stay behind under the dead one.
    form->tvwsClientsNodeClick(dead);
    EXPECT_EQ(form->tvwsClient->topLevelItemCount(), 0) << "a client without information lines";
}

// The server's events straight to the window, as they come: within one batch and across batches.
// A row is found again by its GUID: a client gone in the batch that listed it is listed "Dead",
// one that comes back under its GUID gets its old row back, "Live", with its new time;
// a client that never had a row changes none.
TEST_F(ServerFormTest, ClientRowsFollowTheirGuidAcrossBatches)
{
    // Makes a record by hand, without a connection. The running server knows nothing of it, so
    // only the events passed to the window below can change the rows.
    auto client = [](const QString& guid) {
        auto c = std::make_unique<TWSclient>();
        c->setGuid(guid);
        return c;
    };
    const QString ga = QStringLiteral("0a000000-0000-4000-8000-00000000000a");
    const QString gb = QStringLiteral("0b000000-0000-4000-8000-00000000000b");
    auto a = client(ga);
    auto b = client(gb);
    // Never announced with wsNewClient(), so its departures must neither add a row nor change one.
    auto stranger = client(QStringLiteral("0c000000-0000-4000-8000-00000000000c"));
    // Gives the row that shows the GUID, or -1 if there is none.
    auto row = [&](const QString& guid) {
        for (int i = 0; i < clientRows(*form); ++i)
            if (clientCell(*form, i, 1) == guid)
                return i;
        return -1;
    };

    // These four events come with no event loop run between them, so the window can take them as
    // one batch: a stays, b arrives and leaves, and the stranger only leaves.
    form->wsNewClient(a.get());
    form->wsNewClient(b.get());
    form->wsClientGone(b.get(), 1000);
    form->wsClientGone(stranger.get(), 1000);
    ASSERT_TRUE(waitFor([&] { return clientRows(*form) == 2; }));
    // Handles what is still pending, for at most two batch periods, so that a surplus row among it
    // would be counted by the next check.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2 * TVornServerForm::kClientBatchMs);
    EXPECT_EQ(clientRows(*form), 2) << "one row per GUID, none for a stranger";
    const int ra = row(ga);
    const int rb = row(gb);
    // Rows stand in the order of arrival, and b keeps row 1 although it had left before it was
    // first shown.
    ASSERT_EQ(ra, 0);
    ASSERT_EQ(rb, 1);
    EXPECT_EQ(clientCell(*form, ra, 0), QStringLiteral("Live"));
    EXPECT_EQ(clientCell(*form, rb, 0), QStringLiteral("Dead"));
    const QString firstTime = clientCell(*form, ra, 2);
    const QString timeB = clientCell(*form, rb, 2);
    EXPECT_FALSE(firstTime.isEmpty());

    // Another second, so the new time differs.
    QElapsedTimer second;
    second.start();
    // More than a full second passes, so a time shown in whole seconds differs whatever fraction
    // it started at. waitFor() is used as a timer here, and its result does not matter.
    waitFor([&] { return second.elapsed() > 1100; }, 2000);
    form->wsClientGone(a.get(), 1000);
    ASSERT_TRUE(waitFor([&] { return clientCell(*form, ra, 0) == QStringLiteral("Dead"); }));
    // A new record with the GUID of a, at another address. The row has to be found by the GUID,
    // since a comparison of pointers would add a third row.
    auto again = client(ga);
    form->wsNewClient(again.get());
    form->wsClientGone(stranger.get(), 1001);
    ASSERT_TRUE(waitFor([&] { return clientCell(*form, ra, 0) == QStringLiteral("Live"); }));
    EXPECT_EQ(clientRows(*form), 2);
    EXPECT_EQ(clientCell(*form, ra, 1), ga);
    EXPECT_NE(clientCell(*form, ra, 2), firstTime) << "a new time";
    EXPECT_EQ(clientCell(*form, rb, 0), QStringLiteral("Dead"));
    EXPECT_EQ(clientCell(*form, rb, 2), timeB) << "a dead client keeps its time";

    // A row stands for its GUID: a click selects the record the bound server lists under it (none
    // for the records made here); a click on no row changes nothing.
    form->setSelWSClient(again.get());
    form->tvwsClientsNodeClick(QModelIndex());
    EXPECT_EQ(form->SelWSClient(), again.get()) << "a click on no row changes nothing";
    // Column 2 is used on purpose: a click on any cell of the row must lead to its GUID, which is
    // in column 1.
    form->tvwsClientsNodeClick(form->tvwsClients->model()->index(ra, 2));
    EXPECT_EQ(form->SelWSClient(), nullptr) << "the server lists no record of that GUID";

    // The first new client of a batch gone in it: its row, after the others, is "Dead".
    const QString gd = QStringLiteral("0d000000-0000-4000-8000-00000000000d");
    const QString ge = QStringLiteral("0e000000-0000-4000-8000-00000000000e");
    auto d = client(gd);
    auto e = client(ge);
    // The client that leaves is followed by another new one, so a departure matched with the wrong
    // new row would show: d must be "Dead" in row 2 and e "Live" in row 3.
    form->wsNewClient(d.get());
    form->wsNewClient(e.get());
    form->wsClientGone(d.get(), 1000);
    ASSERT_TRUE(waitFor([&] { return clientRows(*form) == 4; }));
    EXPECT_EQ(row(gd), 2);
    EXPECT_EQ(row(ge), 3);
    EXPECT_EQ(clientCell(*form, 2, 0), QStringLiteral("Dead"));
    EXPECT_EQ(clientCell(*form, 3, 0), QStringLiteral("Live"));
    EXPECT_EQ(clientCell(*form, ra, 0), QStringLiteral("Live"));
    EXPECT_EQ(clientCell(*form, rb, 0), QStringLiteral("Dead"));
}

// A server's tab shows while a server is bound to it and hides while none is, each way and back.
TEST_F(ServerFormTest, EachServersTabShowsOnlyWhileOneIsBound)
{
    // Pairs each page with the call that binds or unbinds its server, so both tabs go through the
    // same steps.
    const struct {
        const char* tab;
        QWidget* page;
        std::function<void(bool)> bind;
    } tabs[] = {
        {"WebSocket Server", form->pWs, [this](bool bound) { form->setwss(bound ? wss.get() : nullptr); }},
        {"REST", form->pxRest, [this](bool bound) { form->SetSVR(bound ? server.get() : nullptr); }},
    };
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.tab);
        // Hiding a tab does not remove it, so the index found here stays valid through the loop.
        const int index = form->pc->indexOf(t.page);
        ASSERT_EQ(form->pc->tabText(index), QString::fromLatin1(t.tab));
        // SetUp() has bound the server already, so the first step binds it again and must change
        // nothing. The last step leaves it bound, as the two checks after the loop expect.
        for (const bool bound : {true, false, true, false, true}) {
            t.bind(bound);
            EXPECT_EQ(form->pc->isTabVisible(index), bound) << (bound ? "bound" : "none bound");
        }
    }
    EXPECT_EQ(form->wss(), wss.get());
    EXPECT_EQ(form->svr(), server.get());
}

TEST_F(ServerFormTest, InspectorsShowTheBoundObjects)
{
    // Looks up a property by its exact name. An absent one gives a text of its own, so that a
    // failure is not mistaken for an empty value.
    auto row = [](QTreeWidget* tree, const QString& name) -> QString {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == name)
                return tree->topLevelItem(i)->text(1);
        return QStringLiteral("<missing>");
    };
    EXPECT_EQ(row(form->ix, QStringLiteral("Name")), QStringLiteral("demo"));
    EXPECT_EQ(row(form->ix, QStringLiteral("port")), QString::number(restPort));
    // The URL is built with localhost, whatever address is chosen in the window's list.
    EXPECT_EQ(row(form->ix, QStringLiteral("LiveURL")), url(QStringLiteral("localhost")));

    form->Pages->setCurrentIndex(1); // System Info
    EXPECT_EQ(form->Pages->currentIndex(), 1);
    EXPECT_EQ(row(form->ixSys, QStringLiteral("DeviceOS")), QStringLiteral("Linux"));
    EXPECT_EQ(row(form->ixSys, QStringLiteral("DevPlatform")), QStringLiteral("VCL"));

    // The details are read again each time their page is shown.
    wss->setSSLHash(QStringLiteral("changed after binding"));
    // Showing the page is what triggers the reading, so the hash set after setwss() appears here.
    form->pcWS->setCurrentWidget(form->pwsDetails);
    EXPECT_EQ(row(form->ixws, QStringLiteral("port")), QString::number(wss->port()));
    EXPECT_EQ(row(form->ixws, QStringLiteral("SSLHash")), QStringLiteral("changed after binding"));
}
