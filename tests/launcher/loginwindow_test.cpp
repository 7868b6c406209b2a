// The launcher window driven through its real widgets against the mock management server, with
// the settings in a private configuration directory and the password in a real secret store.
#include "loginwindow.h"
#include "passwordstore.h"
#include "protocol.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSslConfiguration>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

namespace {

// Upper bound for every QTRY wait in this file, 20 s. It sits above the 9 s and 12 s delays
// injected below, so those waits end on the window's own time-out and not on this limit.
constexpr int kWaitMs = 20000;

// Builds one machine entry in the shape the mock's world uses. The status string drives the badge,
// and hasSnapshot decides whether the Restore button shows. The template and command fields are
// not read by any check here.
QJsonObject machine(int id, const QString& name, const QString& status, bool snapshot)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"status", status},
                       {"hasSnapshot", snapshot},
                       {"template", "full address:s:127.0.0.1:3389\r\n"},
                       {"command", "zarn-client template.rdp /u:demo"}};
}

// Ids out of text order, so a card order that followed the maps instead of the reply would show.
QJsonArray defaultMachines()
{
    // Only Zeta Desktop (id 30) has a snapshot, so in the default world only the first card's
    // Restore button becomes visible. Alpha Build (id 4) starts stopped, which makes it the card
    // used for start and restart.
    return QJsonArray{machine(30, "Zeta Desktop", "running", true), machine(4, "Alpha Build", "stopped", false),
                      machine(200, "Mid Lab", "paused", false)};
}

// Two accounts: "demo" owns the given machines, and "locked" has locked set and no machines. The
// locked account is the one loginLocked logs in with.
QJsonObject worldWith(const QJsonArray& machines)
{
    return QJsonObject{
        {"users",
         QJsonArray{QJsonObject{{"username", "demo"}, {"password", "demo123"}, {"locked", false}, {"machines", machines}},
                    QJsonObject{{"username", "locked"},
                                {"password", "locked123"},
                                {"locked", true},
                                {"machines", QJsonArray{}}}}}};
}

// Opens settings under the same organisation and application pair that every check reads back, and
// returns only the file path. initTestCase requires this path to lie under the private
// XDG_CONFIG_HOME.
QString settingsFilePath()
{
    return QSettings(QStringLiteral("VDIClient"), QStringLiteral("Login")).fileName();
}

// Returns the raw bytes of the settings file, or an empty array when it cannot be opened. This
// lets checks prove that a password appears nowhere in the file, not just that no "password" key
// exists.
QByteArray settingsFileText()
{
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Reads one header from a request as the mock recorded it. Names are looked up exactly as given,
// so callers pass them in lower case. A missing header comes back as an empty string, which is how
// loginSuccess shows the login request carries no authorization.
QString header(const QJsonObject& request, const char* name)
{
    return request.value("headers").toObject().value(QLatin1String(name)).toString();
}

} // namespace

// QtTest runs each private slot as a test. initTestCase runs once, init and cleanup wrap every
// test, and each _data slot supplies the rows of the test with the same name.
class LoginWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // login sequence
    void emptyFieldsAreCheckedInOrder_data();
    void emptyFieldsAreCheckedInOrder();
    void healthTransportFailure();
    void healthBodyOtherThanOk();
    void untrustedCertificateFailsTheHealthCheck();
    void addressRefusedAfterSuccessfulHealthCheck_data();
    void addressRefusedAfterSuccessfulHealthCheck();
    void loginSuccess();
    void loginLocked_data();
    void loginLocked();
    void loginRefused();
    void loginWithoutReplyIsNetworkError();
    void loginCodeZeroWithoutData();
    void backToLoginPage_data();
    void backToLoginPage();

    // machine list and power actions
    void listShowsCardsStatusesAndSnapshots();
    void startSuccess();
    void startWatchdogAbortsSlowReply();
    void powerActions_data();
    void powerActions();
    void restartRefusedIsOnlyLogged();
    void listErrorsInStatusLine_data();
    void listErrorsInStatusLine();
    void refreshRemovesCard();
    void refreshPressedTwiceLoadsBoth();
    void tokenExpiryReturnsToLogin_data();
    void tokenExpiryReturnsToLogin();

    // languages
    void switchingLanguageRetranslates();
    void unknownStoredLanguageShowsKeys();

    // password change and heartbeat
    void changePasswordRejectedLocally_data();
    void changePasswordRejectedLocally();
    void changePasswordKeepsSpacesAndSucceeds();
    void changePasswordCancelSendsNothing();
    void changePasswordFailures_data();
    void changePasswordFailures();
    void heartbeat();

    // settings and secret store
    void rememberedPasswordLivesInSecretStore();
    void plaintextPasswordIsMigrated();
    void autoLogin_data();
    void autoLogin();
    void noSecretStore();

private:
    void createWindow();
    void fillLogin(const QString& server, const QString& user, const QString& password);
    void loginAndSettle(int expectedCards = 3);
    QStringList cardNames() const;
    QPushButton* cardButton(const QString& vmId, const char* objectName) const;
    void runPasswordDialog(const QString& first, const QString& second, bool confirm = true);

    // Started fresh in init with the default world and stopped in cleanup, so recorded requests
    // and injected errors never carry over between tests.
    MockServerProcess mock;
    // Created by createWindow or lazily by loginAndSettle. It is reset in cleanup, so every test
    // begins with a window built from the settings that init has just cleared.
    std::unique_ptr<LoginWindow> w;
    // Made once for the whole run. Its recorded boxes and dialog handler are cleared in init and
    // cleanup, so box counts in each test start at zero.
    std::unique_ptr<ModalCatcher> modals;
    bool noStoreMode = false;
};

void LoginWindowTest::initTestCase()
{
    // Installed before any window exists, so every log line from the window reaches
    // LogCapture::contains and LogCapture::lines.
    LogCapture::install();
    // Only the exact value 1 selects the mode without a secret store; an unset or other value
    // keeps the store tests running.
    noStoreMode = qEnvironmentVariableIntValue("VDI_TEST_NO_SECRET_STORE") == 1;
    // Without a private config directory, the clear in init would wipe the real user's settings,
    // so the whole run stops here.
    QVERIFY2(!qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty(), "run through run-with-keyring.sh");
    // Adds the test CA from the environment and requires at least one certificate. Without it, the
    // TLS connection to the mock would fail on every test.
    QVERIFY(vdi::installExtraCaFromEnvironment() > 0);
    // Checks that the settings file really resolves inside the private directory before any test
    // writes to it or clears it.
    QVERIFY(settingsFilePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    modals = std::make_unique<ModalCatcher>();
}

void LoginWindowTest::init()
{
    {
        // The inner scope destroys this QSettings after sync, so the cleared file is on disk
        // before the window reads it.
        QSettings settings(QStringLiteral("VDIClient"), QStringLiteral("Login"));
        settings.clear();
        settings.sync();
    }
    // In store mode, deletes any remembered password and waits until the asynchronous removal has
    // finished. Otherwise a password from an earlier test could reappear in the next window's
    // field.
    if (!noStoreMode) {
        vdi::PasswordStore store;
        store.remove();
        QTRY_COMPARE_WITH_TIMEOUT(store.pendingJobs(), 0, kWaitMs);
    }
    QString error;
    // Each test gets the three default machines. Tests that need another world replace it with
    // setWorld after this point.
    QVERIFY2(mock.start(worldWith(defaultMachines()), &error), qPrintable(error));
    modals->clear();
    // Log lines are cleared per test, but not between two logins inside one test; loginAndSettle
    // copes with that by counting a difference.
    LogCapture::clear();
}

void LoginWindowTest::cleanup()
{
    // The window is destroyed while the mock is still running, then the mock is stopped. Boxes
    // raised during destruction are dropped so they cannot count in the next test.
    w.reset();
    mock.stop();
    modals->clear();
}

void LoginWindowTest::createWindow()
{
    // The constructor is what loads the stored settings and password, as
    // rememberedPasswordLivesInSecretStore shows by recreating the window. Showing it is needed
    // for the isVisible and focus checks.
    w = std::make_unique<LoginWindow>();
    w->show();
}

void LoginWindowTest::fillLogin(const QString& server, const QString& user, const QString& password)
{
    w->serverEdit->setText(server);
    w->usernameEdit->setText(user);
    w->passwordEdit->setText(password);
}

// Logs in as demo and waits until the list has fully settled. The default of 3 matches
// defaultMachines; pass another count when the world holds a different number of machines.
void LoginWindowTest::loginAndSettle(int expectedCards)
{
    // An existing window is kept, so a test can set checkboxes before calling this.
    if (!w)
        createWindow();
    // Snapshot replies are counted from the log as a difference against the count taken before the
    // login. A second login in the same test therefore waits for its own answers and not the
    // earlier ones.
    const auto snapshotAnswers = [] { return LogCapture::lines().filter(QStringLiteral("onVmSnapshotReply:")).size(); };
    const qsizetype answersBefore = snapshotAnswers();
    fillLogin(mock.address(), QStringLiteral("demo"), QStringLiteral("demo123"));
    w->loginButton->click();
    // Page index 1 is the machine list and index 0 the login form.
    QTRY_COMPARE_WITH_TIMEOUT(w->pageStack->currentIndex(), 1, kWaitMs);
    // Each card is one layout item.
    QTRY_COMPARE_WITH_TIMEOUT(w->vmListContainer->layout()->count(), expectedCards, kWaitMs);
    // Settled when every machine's status and snapshot query has been answered.
    QTRY_COMPARE_WITH_TIMEOUT(mock.requestsTo("/hasmilestone").size(), expectedCards, kWaitMs);
    // A badge switches to the 13px style only once its status has been answered; the initial badge
    // uses 14px, as listShowsCardsStatusesAndSnapshots shows.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(w->vmStatusLabels.cbegin(), w->vmStatusLabels.cend(),
                                         [](QLabel* badge) { return badge->styleSheet().contains("13px"); }),
                             kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(snapshotAnswers() - answersBefore, qsizetype(expectedCards), kWaitMs);
}

// Walks the layout in display order, so the result shows the order of the cards on screen. It
// expects every layout item to be a card widget with a QLabel named "vmName".
QStringList LoginWindowTest::cardNames() const
{
    QStringList names;
    QLayout* layout = w->vmListContainer->layout();
    for (int i = 0; i < layout->count(); ++i)
        names.append(layout->itemAt(i)->widget()->findChild<QLabel*>("vmName")->text());
    return names;
}

// Finds the card through its status badge, whose parent widget is the card, and then the named
// button inside it. vmId must be a card currently in vmStatusLabels.
QPushButton* LoginWindowTest::cardButton(const QString& vmId, const char* objectName) const
{
    QWidget* card = w->vmStatusLabels.value(vmId)->parentWidget();
    return card->findChild<QPushButton*>(QLatin1String(objectName));
}

// The handler is registered before the click that opens the dialog. When the dialog appears, the
// handler fills both password fields and presses either the confirm button or the cancel button.
void LoginWindowTest::runPasswordDialog(const QString& first, const QString& second, bool confirm)
{
    modals->setDialogHandler([first, second, confirm](QWidget* dialog) {
        dialog->findChild<QLineEdit*>("newPassword")->setText(first);
        dialog->findChild<QLineEdit*>("newPasswordAgain")->setText(second);
        dialog->findChild<QPushButton*>(confirm ? "confirmButton" : "cancelButton")->click();
    });
    w->changePasswordButton->click();
}

// ---------------------------------------------------------------------------------------------
// Login sequence

void LoginWindowTest::emptyFieldsAreCheckedInOrder_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("focused");

    // The server field is checked first: with all three empty, only the server message appears and
    // the focus goes there.
    QTest::newRow("all empty") << "" << "" << "" << "Please enter server address" << "server";
    // Three spaces count as empty, so the server field is trimmed before it is checked.
    QTest::newRow("server only spaces") << "   " << "demo" << "demo123" << "Please enter server address" << "server";
    // The password is empty too, but the message names the username, which shows that the user
    // field comes second.
    QTest::newRow("user empty") << "127.0.0.1:1" << "" << "" << "Please enter username" << "user";
    // A password of spaces alone is empty for this check, unlike a new password in the change
    // dialog.
    QTest::newRow("password only spaces") << "127.0.0.1:1" << "demo" << "   " << "Please enter password" << "password";
}

void LoginWindowTest::emptyFieldsAreCheckedInOrder()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, focused);

    createWindow();
    fillLogin(server, user, password);
    w->loginButton->click();

    // No QTRY: the alert is raised inside the click, before any network work starts.
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Alert"));
    QCOMPARE(modals->boxes[0].text, message);
    QCOMPARE(modals->boxes[0].icon, QMessageBox::Warning);
    QLineEdit* expected = focused == "server" ? w->serverEdit : focused == "user" ? w->usernameEdit : w->passwordEdit;
    QCOMPARE(w->focusWidget(), static_cast<QWidget*>(expected));
    QVERIFY(w->loginButton->isEnabled());
    QVERIFY(w->loginStatusLabel->isHidden());
    // Nothing at all reaches the mock, not even the health check.
    QVERIFY(mock.requests().isEmpty());
}

void LoginWindowTest::healthTransportFailure()
{
    // A 503 on the health check is a transport failure.
    QVERIFY(mock.addFault({{"path", "api/v1/auth/health"}, {"kind", "http"}, {"status", 503}}));
    createWindow();
    fillLogin(mock.address(), "demo", "demo123");
    w->loginButton->click();
    // Right after the click, before any reply arrives, the button is disabled and relabelled.
    QVERIFY(!w->loginButton->isEnabled());
    QCOMPARE(w->loginButton->text(), QStringLiteral("Logging in..."));

    QTRY_VERIFY_WITH_TIMEOUT(w->loginButton->isEnabled(), kWaitMs);
    QCOMPARE(w->loginButton->text(), QStringLiteral("Login"));
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Network error, please check server address"));
    QVERIFY(w->loginStatusLabel->isVisible());
    // A transport failure on the health check shows only the status line, not a message box.
    QVERIFY(modals->boxes.isEmpty());
    QVERIFY(mock.requestsTo("/auth/login").isEmpty());
}

void LoginWindowTest::healthBodyOtherThanOk()
{
    QVERIFY(mock.addFault({{"path", "api/v1/auth/health"},
                           {"kind", "raw"},
                           {"status", 200},
                           {"contentType", "text/plain"},
                           {"body", "OK"}}));  // the check is case-sensitive
    createWindow();
    fillLogin(mock.address(), "demo", "demo123");
    w->loginButton->click();

    // A wrong health body, unlike a transport failure, raises a box, and the status line reads
    // "Login failed" rather than the box text.
    QTRY_COMPARE_WITH_TIMEOUT(modals->boxes.size(), 1, kWaitMs);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Login failed"));
    QCOMPARE(modals->boxes[0].text, QStringLiteral("Server unreachable"));
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Login failed"));
    QVERIFY(w->loginButton->isEnabled());
    QCOMPARE(w->loginButton->text(), QStringLiteral("Login"));
    QVERIFY(mock.requestsTo("/auth/login").isEmpty());
}

void LoginWindowTest::untrustedCertificateFailsTheHealthCheck()
{
    // Without the test CA the mock's certificate must be refused: verification is never relaxed.
    const QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
    // Copies the trusted default configuration but replaces its CA list with the system CAs only,
    // removing the test CA added in initTestCase.
    QSslConfiguration systemOnly = trusted;
    systemOnly.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(systemOnly);
    // Restores the trusted configuration on every exit, including the early return of a failed
    // check, so later tests can still reach the mock.
    auto restore = qScopeGuard([&] { QSslConfiguration::setDefaultConfiguration(trusted); });

    createWindow();
    fillLogin(mock.address(), "demo", "demo123");
    w->loginButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->loginButton->isEnabled(), kWaitMs);
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Network error, please check server address"));
    // The handshake fails at the health check, so the login request is never sent.
    QVERIFY(mock.requestsTo("/auth/login").isEmpty());
}

void LoginWindowTest::addressRefusedAfterSuccessfulHealthCheck_data()
{
    // Each pattern reaches the mock through the health check but fails the address format check
    // that follows it.
    QTest::addColumn<QString>("addressPattern");
    QTest::newRow("trailing slash") << "127.0.0.1:%1/";
    // "localhost" resolves, but the format check wants a name with a dot or an IP address.
    QTest::newRow("name without dot") << "localhost:%1";
}

void LoginWindowTest::addressRefusedAfterSuccessfulHealthCheck()
{
    QFETCH(QString, addressPattern);
    createWindow();
    // %1 is replaced with the mock's port.
    fillLogin(addressPattern.arg(mock.port()), "demo", "demo123");
    w->loginButton->click();

    QTRY_COMPARE_WITH_TIMEOUT(modals->boxes.size(), 1, kWaitMs);
    const QString expected = QStringLiteral(
        "Invalid server address format. Please enter domain or IP (e.g., vdi.example.com or 192.168.1.100)");
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Login failed"));
    QCOMPARE(modals->boxes[0].text, expected);
    QCOMPARE(w->loginStatusLabel->text(), expected);
    QVERIFY(w->loginButton->isEnabled());
    // Exactly one health request shows that the address is refused only after the health check has
    // succeeded.
    QCOMPARE(mock.requestsTo("/auth/health").size(), 1);
    QVERIFY(mock.requestsTo("/auth/login").isEmpty());
}

void LoginWindowTest::loginSuccess()
{
    createWindow();
    // Unticked here so that no password is written to the store by this test.
    w->rememberPasswordCheckBox->setChecked(false);
    // Server, username and password are padded with spaces. The request body shows that all three
    // are trimmed, the password included.
    fillLogin("  " + mock.address() + "  ", "  demo  ", " demo123 ");
    w->loginButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(w->pageStack->currentIndex(), 1, kWaitMs);

    const QList<QJsonObject> logins = mock.requestsTo("/api/v1/auth/login");
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins[0].value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(header(logins[0], "content-type"), QStringLiteral("application/json"));
    // The login request itself carries no bearer token.
    QVERIFY(header(logins[0], "authorization").isEmpty());
    const QJsonObject body = QJsonDocument::fromJson(logins[0].value("body").toString().toUtf8()).object();
    // login_server is the trimmed address, identical to mock.address().
    QCOMPARE(body, (QJsonObject{{"username", "demo"},
                                {"password", "demo123"},
                                {"client_type", "linux_client"},
                                {"login_server", mock.address()}}));
    const QList<QJsonObject> health = mock.requestsTo("/api/v1/auth/health");
    QCOMPARE(health.size(), 1);
    QCOMPARE(health[0].value("method").toString(), QStringLiteral("GET"));

    QVERIFY(!w->authToken.isEmpty());
    QCOMPARE(w->loggedInUsername, QStringLiteral("demo"));
    QVERIFY(w->loginStatusLabel->isHidden());
    QCOMPARE(w->windowTitle(), QStringLiteral("VDI Client"));
    // Checks the bundled logo resource directly: 256 by 256 with an alpha channel.
    const QImage logo(QStringLiteral(":/logo.png"));
    QCOMPARE(logo.size(), QSize(256, 256));
    QVERIFY(logo.hasAlphaChannel());
    QVERIFY(!w->windowIcon().isNull());
    // While the list page is showing, the login button stays disabled.
    QVERIFY(!w->loginButton->isEnabled());

    // heartbeat started with an immediate beat, list requested with the token
    QVERIFY(w->heartbeatTimer);
    QVERIFY(w->heartbeatTimer->isActive());
    // The interval is 15 000 ms, matching the second beat that the heartbeat test waits for.
    QCOMPARE(w->heartbeatTimer->interval(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(mock.requestsTo("/api/v1/users/heartbeat").size(), 1, kWaitMs);
    const QList<QJsonObject> lists = mock.requestsTo("/api/v1/users/demo/vms");
    QCOMPARE(lists.size(), 1);
    // The list request is made for the logged-in user and carries the token from the login reply.
    QCOMPARE(header(lists[0], "authorization"), QStringLiteral("Bearer ") + w->authToken);

    // settings: the six keys, never the password
    QSettings settings(QStringLiteral("VDIClient"), QStringLiteral("Login"));
    QCOMPARE(settings.value("server").toString(), mock.address());
    QCOMPARE(settings.value("username").toString(), QStringLiteral("demo"));
    QCOMPARE(settings.value("rememberPassword").toBool(), false);
    QCOMPARE(settings.value("autoLogin").toBool(), false);
    QCOMPARE(settings.value("language").toString(), QStringLiteral("en_US"));
    // The password is absent both as a key and anywhere in the raw file text.
    QVERIFY(!settings.contains("password"));
    QVERIFY(!settingsFileText().contains("demo123"));
}

void LoginWindowTest::loginLocked_data()
{
    // Two routes to the same outcome: the locked account in the world, or a login423 error
    // injected for the ordinary demo account.
    QTest::addColumn<bool>("useFault");
    QTest::newRow("locked account") << false;
    QTest::newRow("423 fault") << true;
}

void LoginWindowTest::loginLocked()
{
    QFETCH(bool, useFault);
    if (useFault)
        QVERIFY(mock.addFault({{"path", "api/v1/auth/login"}, {"kind", "login423"}}));
    createWindow();
    fillLogin(mock.address(), useFault ? "demo" : "locked", useFault ? "demo123" : "locked123");
    w->loginButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->loginButton->isEnabled(), kWaitMs);
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Account locked, please try again after 30 minutes"));
    // A locked account produces only the status line, with no box, unlike a wrong password.
    QVERIFY(modals->boxes.isEmpty());
    QCOMPARE(w->pageStack->currentIndex(), 0);
    QVERIFY(w->authToken.isEmpty());
}

void LoginWindowTest::loginRefused()
{
    createWindow();
    // "wrong" is refused by the mock because the world's password for demo is demo123.
    fillLogin(mock.address(), "demo", "wrong");
    w->loginButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(modals->boxes.size(), 1, kWaitMs);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Login failed"));
    QCOMPARE(modals->boxes[0].text, QStringLiteral("Invalid username or password"));
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Invalid username or password"));
    QVERIFY(w->loginButton->isEnabled());
    QCOMPARE(w->loginButton->text(), QStringLiteral("Login"));
    QCOMPARE(w->pageStack->currentIndex(), 0);
    // A refused login never requests the machine list.
    QVERIFY(mock.requestsTo("/vms").isEmpty());
}

void LoginWindowTest::loginWithoutReplyIsNetworkError()
{
    // The login answer comes after the 5 s transfer time-out: no body, so not a wrong password.
    QVERIFY(mock.addFault({{"path", "api/v1/auth/login"}, {"kind", "delay"}, {"delayMs", 9000}}));
    createWindow();
    fillLogin(mock.address(), "demo", "demo123");
    w->loginButton->click();
    // The box appears once the client has timed out, a few seconds after the click.
    QTRY_COMPARE_WITH_TIMEOUT(modals->boxes.size(), 1, kWaitMs);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Login failed"));
    QCOMPARE(modals->boxes[0].text, QStringLiteral("Network error, please check server address"));
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Network error, please check server address"));
    QVERIFY(w->loginButton->isEnabled());
    QCOMPARE(w->pageStack->currentIndex(), 0);
}

void LoginWindowTest::loginCodeZeroWithoutData()
{
    // Code 0 means success but carries no data object, so no token is given.
    QVERIFY(mock.addFault({{"path", "api/v1/auth/login"}, {"kind", "raw"}, {"status", 200}, {"body", R"({"code":0})"}}));
    createWindow();
    fillLogin(mock.address(), "demo", "demo123");
    w->loginButton->click();
    // The page still switches to the list even though the token is empty.
    QTRY_COMPARE_WITH_TIMEOUT(w->pageStack->currentIndex(), 1, kWaitMs);
    QVERIFY(w->authToken.isEmpty());
    // Give any request that would wrongly go out the time to reach the server.
    QTest::qWait(1000);
    // Exactly two requests shows that no list, status or heartbeat request went out without a
    // token.
    QCOMPARE(mock.requests().size(), 2);  // health and login only
    QCOMPARE(w->vmListContainer->layout()->count(), 0);
}

void LoginWindowTest::backToLoginPage_data()
{
    // Back is checked with the remember option both off and on; only the password field should
    // differ between the rows.
    QTest::addColumn<bool>("remember");
    QTest::newRow("password forgotten") << false;
    QTest::newRow("password remembered") << true;
}

void LoginWindowTest::backToLoginPage()
{
    QFETCH(bool, remember);
    createWindow();
    w->rememberPasswordCheckBox->setChecked(remember);
    loginAndSettle();
    // A failed QTRY inside loginAndSettle returns only from the helper, so this check is what
    // stops the rest of the test.
    if (QTest::currentTestFailed())
        return;
    // Back clears the token, the username and the server address, re-enables the login form, and
    // deletes the heartbeat timer.
    w->backButton->click();
    QCOMPARE(w->pageStack->currentIndex(), 0);
    QVERIFY(w->authToken.isEmpty());
    QVERIFY(w->loggedInUsername.isEmpty());
    QVERIFY(w->serverAddress.isEmpty());
    QVERIFY(w->loginButton->isEnabled());
    QCOMPARE(w->loginButton->text(), QStringLiteral("Login"));
    QVERIFY(w->loginStatusLabel->isHidden());
    // With remember ticked, the field still holds demo123 after Back; otherwise it is empty.
    QCOMPARE(w->passwordEdit->text(), remember ? QStringLiteral("demo123") : QString());
    QVERIFY(w->heartbeatTimer == nullptr);
}

// ---------------------------------------------------------------------------------------------
// Machine list and power actions

void LoginWindowTest::listShowsCardsStatusesAndSnapshots()
{
    QJsonArray machines = defaultMachines();
    // "suspended" is a status string outside the three known ones, so it exercises the fallback
    // badge.
    machines.append(machine(7, "Odd One", "suspended", false));
    QVERIFY(mock.setWorld(worldWith(machines)));
    createWindow();

    // The first badge, before any status is known, is a grey "Unknown".
    QWidget* probe = w->createVmItemWidget("probe", "999", QString());
    QCOMPARE(w->vmStatusLabels.value("999")->text(), QStringLiteral("Unknown"));
    QVERIFY(w->vmStatusLabels.value("999")->styleSheet().contains("color: #64748b;"));
    QVERIFY(w->vmStatusLabels.value("999")->styleSheet().contains("font-size: 14px;"));
    // Deleting the card also deletes its badge and buttons, but the maps still point at them. They
    // are emptied so that loginAndSettle and the later checks see only real cards.
    delete probe;
    w->vmStatusLabels.clear();
    w->vmStartButtons.clear();
    w->vmConnectButtons.clear();
    w->vmRestoreButtons.clear();

    loginAndSettle(4);
    if (QTest::currentTestFailed())
        return;
    // The order is the reply's order, 30, 4, 200, 7, not the order of the ids or the names.
    QCOMPARE(cardNames(), QStringList({"Zeta Desktop", "Alpha Build", "Mid Lab", "Odd One"}));

    // one status query per card, each with the token
    for (const QString id : {"30", "4", "200", "7"}) {
        const QList<QJsonObject> status = mock.requestsTo("/api/v1/vm/" + id + "/currentstatus");
        QCOMPARE(status.size(), 1);
        QCOMPARE(status[0].value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(header(status[0], "authorization"), QStringLiteral("Bearer ") + w->authToken);
        QCOMPARE(mock.requestsTo("/api/v1/vm/" + id + "/hasmilestone").size(), 1);
    }

    // The expected badge per machine. The unknown status uses #dc3545, a red distinct from the
    // #ef4444 used for stopped. Restore is visible only for the one machine that has a snapshot.
    const struct
    {
        const char* id;
        const char* text;
        const char* colour;
        bool restore;
    } expected[] = {{"30", "Running", "#10b981", true},
                    {"4", "Stopped", "#ef4444", false},
                    {"200", "Paused", "#f59e0b", false},
                    {"7", "Unknown", "#dc3545", false}};
    for (const auto& e : expected) {
        QLabel* badge = w->vmStatusLabels.value(e.id);
        QVERIFY(badge);
        QCOMPARE(badge->text(), QLatin1String(e.text));
        QCOMPARE(badge->styleSheet(),
                 QStringLiteral("font-size: 13px;color: %1;padding: 5px 10px;background-color: white;"
                                "border-radius: 6px;border: 1px solid %1;")
                     .arg(QLatin1String(e.colour)));
        // QTRY, because Restore visibility follows the snapshot reply, which may arrive after the
        // status reply.
        QTRY_COMPARE_WITH_TIMEOUT(w->vmRestoreButtons.value(e.id)->isVisible(), e.restore, kWaitMs);
    }

    QPushButton* start = cardButton("30", "vmStart");
    QCOMPARE(start->text(), QStringLiteral("Start"));
    QCOMPARE(cardButton("30", "vmStop")->text(), QStringLiteral("Shutdown"));
    QCOMPARE(cardButton("30", "vmRestart")->text(), QStringLiteral("Restart"));
    QCOMPARE(cardButton("30", "vmRestore")->text(), QStringLiteral("Restore"));
    QCOMPARE(cardButton("30", "vmConnect")->text(), QStringLiteral("Connect"));
}

void LoginWindowTest::startSuccess()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Clears the recorded requests so the snapshot check below sees only requests made after the
    // start.
    mock.clearRequests();
    QPushButton* start = cardButton("4", "vmStart");
    start->click();
    // The button is disabled synchronously inside the click.
    QVERIFY(!start->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(w->vmStatusLabels.value("4")->text(), QStringLiteral("Running"), kWaitMs);
    QVERIFY(!start->isEnabled());  // stays disabled after a successful start

    const QList<QJsonObject> starts = mock.requestsTo("/api/v1/vm/4/start");
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts[0].value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(starts[0].value("body").toString(), QString());
    QCOMPARE(header(starts[0], "authorization"), QStringLiteral("Bearer ") + w->authToken);
    // Machine index 1 in the world is Alpha Build, id 4, so the mock itself now records it as
    // running.
    QCOMPARE(mock.world()["users"][0]["machines"][1]["status"].toString(), QStringLiteral("running"));
    // the snapshot check after a power action is delayed, not immediate
    QTest::qWait(300);
    QVERIFY(mock.requestsTo("/hasmilestone").isEmpty());
}

void LoginWindowTest::startWatchdogAbortsSlowReply()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Delays every start reply by 12 s, longer than the window's watchdog. The watchdog aborts the
    // request and re-enables the button before kWaitMs ends.
    QVERIFY(mock.addFault({{"path", "api/v1/vm/*/start"}, {"kind", "delay"}, {"delayMs", 12000}}));
    QPushButton* start = cardButton("4", "vmStart");
    start->click();
    QVERIFY(!start->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);
    QVERIFY(LogCapture::contains("timed out, aborting"));
    // An aborted start leaves the badge at its old status.
    QCOMPARE(w->vmStatusLabels.value("4")->text(), QStringLiteral("Stopped"));
}

void LoginWindowTest::powerActions_data()
{
    QTest::addColumn<QString>("vmId");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<QString>("logLine");

    // Each row gives a card, a button, the expected request path, the badge after the reply, and
    // the log line written on success.
    QTest::newRow("shut down") << "30" << "vmStop" << "/api/v1/vm/30/shutdown" << "Stopped"
                               << "onVmStopReply: stop success";
    // Restarting the stopped machine 4 leaves it running.
    QTest::newRow("restart") << "4" << "vmRestart" << "/api/v1/vm/4/restart" << "Running"
                             << "onQVmRestartReply: restart success";
    // A rollback of machine 30 leaves it stopped.
    QTest::newRow("restore") << "30" << "vmRestore" << "/api/v1/vm/30/rollback" << "Stopped"
                             << "onVmRestoreReply: restore success";
}

void LoginWindowTest::powerActions()
{
    QFETCH(QString, vmId);
    QFETCH(QString, button);
    QFETCH(QString, path);
    QFETCH(QString, badge);
    QFETCH(QString, logLine);

    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // qPrintable's buffer lives until the end of this full expression, which covers the findChild
    // lookup.
    cardButton(vmId, qPrintable(button))->click();
    QTRY_COMPARE_WITH_TIMEOUT(w->vmStatusLabels.value(vmId)->text(), badge, kWaitMs);
    QVERIFY(LogCapture::contains(logLine));
    const QList<QJsonObject> sent = mock.requestsTo(path);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(header(sent[0], "content-type"), QStringLiteral("application/json"));
    QCOMPARE(header(sent[0], "authorization"), QStringLiteral("Bearer ") + w->authToken);
    // The content type is JSON, but the body is empty.
    QCOMPARE(sent[0].value("body").toString(), QString());
}

void LoginWindowTest::restartRefusedIsOnlyLogged()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Error code 7 applies only to machine 4's restart.
    QVERIFY(mock.addFault({{"path", "api/v1/vm/4/restart"}, {"kind", "error"}, {"code", 7}}));
    cardButton("4", "vmRestart")->click();
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("onQVmRestartReply: restart failed"), kWaitMs);
    // A refused restart changes neither the badge nor the screen; it is only logged.
    QCOMPARE(w->vmStatusLabels.value("4")->text(), QStringLiteral("Stopped"));
    QVERIFY(modals->boxes.isEmpty());
}

void LoginWindowTest::listErrorsInStatusLine_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("text");
    // Only a transport error gets the network message; a malformed reply, a reply without a code,
    // and a refusal all read "Server error".
    QTest::newRow("http error") << QJsonObject{{"kind", "http"}, {"status", 500}}
                                << "Network error, please check server address";
    QTest::newRow("malformed") << QJsonObject{{"kind", "malformed"}} << "Server error";
    QTest::newRow("no code") << QJsonObject{{"kind", "nocode"}} << "Server error";
    QTest::newRow("refusal") << QJsonObject{{"kind", "error"}, {"code", 3}} << "Server error";
}

void LoginWindowTest::listErrorsInStatusLine()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, text);
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(w->vmListStatusLabel->isHidden());
    // "times" 1 makes only the next list load fail, so the second refresh below succeeds.
    fault.insert("path", "api/v1/users/*/vms");
    fault.insert("times", 1);
    QVERIFY(mock.addFault(fault));

    w->refreshButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->vmListStatusLabel->isVisible(), kWaitMs);
    QCOMPARE(w->vmListStatusLabel->text(), text);
    // After a failed refresh, the cards from the earlier load stay on screen.
    QCOMPARE(cardNames(), QStringList({"Zeta Desktop", "Alpha Build", "Mid Lab"}));  // cards kept

    // A later successful load rebuilds the cards and leaves the error text where it is.
    const int listsBefore = mock.requestsTo("/vms").size();
    w->refreshButton->click();
    // 6 is 3 status queries from the login plus 3 from the successful refresh; the failed refresh
    // asks for none.
    QTRY_COMPARE_WITH_TIMEOUT(mock.requestsTo("/currentstatus").size(), 6, kWaitMs);
    QCOMPARE(mock.requestsTo("/vms").size(), listsBefore + 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->vmListContainer->layout()->count(), 3, kWaitMs);
    QVERIFY(w->vmListStatusLabel->isVisible());
    QCOMPARE(w->vmListStatusLabel->text(), text);
}

void LoginWindowTest::refreshRemovesCard()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    QJsonArray machines = defaultMachines();
    // Index 1 is Alpha Build, id 4, so the next list has two machines.
    machines.removeAt(1);  // "Alpha Build", id 4
    QVERIFY(mock.setWorld(worldWith(machines)));
    w->refreshButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(cardNames(), QStringList({"Zeta Desktop", "Mid Lab"}), kWaitMs);
    QVERIFY(!w->vmStatusLabels.contains("4"));
    QVERIFY(!w->vmStartButtons.contains("4"));
    QVERIFY(!w->vmRestoreButtons.contains("4"));
    QVERIFY(!w->vmConnectButtons.contains("4"));
    // Late news about the removed machine touches nothing.
    w->updateVmStatus("4", "running", true);
    w->updateLanguage("ja_JP");
    QCOMPARE(w->vmConnectButtons.size(), 2);
}

// Two list loads in flight at once (a double click on Refresh) each read their own reply: neither
// is read as a mix of both and shown as a server error.
void LoginWindowTest::refreshPressedTwiceLoadsBoth()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // A baseline, because the login has already made three status queries.
    const int statusesBefore = mock.requestsTo("/currentstatus").size();
    w->refreshButton->click();
    w->refreshButton->click();
    // Each list that loads asks for the status of its three machines.
    QTRY_COMPARE_WITH_TIMEOUT(mock.requestsTo("/currentstatus").size(), statusesBefore + 6, kWaitMs);
    // Neither reply was taken for an error.
    QVERIFY(w->vmListStatusLabel->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(cardNames(), QStringList({"Zeta Desktop", "Alpha Build", "Mid Lab"}), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(w->vmStatusLabels.cbegin(), w->vmStatusLabels.cend(),
                                         [](QLabel* badge) { return badge->styleSheet().contains("13px"); }),
                             kWaitMs);
    // After both loads, machine 4 again shows its status from the world.
    QCOMPARE(w->vmStatusLabels.value("4")->text(), QStringLiteral("Stopped"));
}

void LoginWindowTest::tokenExpiryReturnsToLogin_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("action");

    // Each row picks a request to answer with 401 and the action that triggers it. A refresh
    // triggers the list, status and snapshot requests in turn, so three rows use it.
    QTest::newRow("list") << "api/v1/users/*/vms" << "refresh";
    QTest::newRow("status") << "api/v1/vm/*/currentstatus" << "refresh";
    QTest::newRow("snapshot") << "api/v1/vm/*/hasmilestone" << "refresh";
    // Power actions are triggered on card 30.
    QTest::newRow("start") << "api/v1/vm/*/start" << "vmStart";
    QTest::newRow("shut down") << "api/v1/vm/*/shutdown" << "vmStop";
    QTest::newRow("restart") << "api/v1/vm/*/restart" << "vmRestart";
    QTest::newRow("restore") << "api/v1/vm/*/rollback" << "vmRestore";
    // The password row sends a valid change through the dialog, so the 401 is the only thing that
    // stops it.
    QTest::newRow("password") << "api/v1/users/password" << "password";
}

void LoginWindowTest::tokenExpiryReturnsToLogin()
{
    QFETCH(QString, path);
    QFETCH(QString, action);
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(mock.addFault({{"path", path}, {"kind", "http401"}}));

    if (action == "refresh")
        w->refreshButton->click();
    else if (action == "password")
        runPasswordDialog("newpass", "newpass");
    else
        cardButton("30", qPrintable(action))->click();

    QTRY_COMPARE_WITH_TIMEOUT(w->pageStack->currentIndex(), 0, kWaitMs);
    // An expired token returns to the login page with this text and no box.
    QCOMPARE(w->loginStatusLabel->text(), QStringLiteral("Token expired, please login again"));
    QVERIFY(w->loginStatusLabel->isVisible());
    QVERIFY(w->authToken.isEmpty());
    // Unlike Back, token expiry keeps the username.
    QCOMPARE(w->loggedInUsername, QStringLiteral("demo"));
    QVERIFY(w->loginButton->isEnabled());
    QCOMPARE(w->loginButton->text(), QStringLiteral("Login"));
    QVERIFY(LogCapture::contains("Token expired, returning to login page"));
    QVERIFY(modals->boxes.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Languages

void LoginWindowTest::switchingLanguageRetranslates()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Kept so that the check below can show the badge is not retranslated.
    const QString badgeBefore = w->vmStatusLabels.value("30")->text();

    QAction* chinese = nullptr;
    // The menu order is fixed: English, Simplified Chinese, Traditional Chinese, Japanese. Index 1
    // is zh_CN and index 3 is used for Japanese elsewhere.
    const QStringList entries{"English", "中文", "繁體中文", "日本語"};
    QCOMPARE(w->languageMenu->actions().size(), 4);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(w->languageMenu->actions()[i]->text(), entries[i]);
    chinese = w->languageMenu->actions()[1];
    QCOMPARE(chinese->data().toString(), QStringLiteral("zh_CN"));
    // Triggering the action switches the language synchronously, so the checks below need no
    // waiting.
    chinese->trigger();

    QCOMPARE(w->titleLabel->text(), QStringLiteral("VDI 登录"));
    QCOMPARE(w->loginButton->text(), QStringLiteral("登录"));
    QCOMPARE(w->serverEdit->placeholderText(), QStringLiteral("服务器"));
    QCOMPARE(w->usernameEdit->placeholderText(), QStringLiteral("用户名"));
    QCOMPARE(w->passwordEdit->placeholderText(), QStringLiteral("密码"));
    QCOMPARE(w->rememberPasswordCheckBox->text(), QStringLiteral("记住密码"));
    QCOMPARE(w->autoLoginCheckBox->text(), QStringLiteral("自动登录"));
    QCOMPARE(w->vmListTitleLabel->text(), QStringLiteral("虚拟机列表"));
    QCOMPARE(w->backButton->text(), QStringLiteral("返回"));
    QCOMPARE(w->changePasswordButton->text(), QStringLiteral("修改密码"));
    QCOMPARE(w->refreshButton->text(), QStringLiteral("刷新"));
    for (QPushButton* button : std::as_const(w->vmConnectButtons))
        QCOMPARE(button->text(), QStringLiteral("连接"));
    // texts outside the list keep their language until set again
    QCOMPARE(cardButton("30", "vmStart")->text(), QStringLiteral("Start"));
    QCOMPARE(cardButton("30", "vmStop")->text(), QStringLiteral("Shutdown"));
    QCOMPARE(w->vmStatusLabels.value("30")->text(), badgeBefore);
    QCOMPARE(w->windowTitle(), QStringLiteral("VDI Client"));
    // Retranslation changes the login button's text but leaves it disabled while the user is
    // logged in.
    QVERIFY(!w->loginButton->isEnabled());  // retranslated but still disabled while logged in
    // The choice is saved to the settings at once.
    QCOMPARE(QSettings("VDIClient", "Login").value("language").toString(), QStringLiteral("zh_CN"));

    // A new list load builds the cards in the new language.
    w->refreshButton->click();
    // 6 is the login's three status queries plus three from this refresh.
    QTRY_COMPARE_WITH_TIMEOUT(mock.requestsTo("/currentstatus").size(), 6, kWaitMs);
    // Rebuilt cards show the Chinese text for the stopped status.
    QTRY_COMPARE_WITH_TIMEOUT(w->vmStatusLabels.value("4")->text(), QStringLiteral("已关机"), kWaitMs);
    QCOMPARE(cardButton("4", "vmStop")->text(), QStringLiteral("关机"));

    // Message boxes are built in the current language.
    w->backButton->click();
    // An empty server field raises the local alert synchronously, and its title is in Chinese.
    w->serverEdit->clear();
    w->loginButton->click();
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("提示"));
}

void LoginWindowTest::unknownStoredLanguageShowsKeys()
{
    {
        QSettings settings("VDIClient", "Login");
        // An unknown language code stored before the window starts.
        settings.setValue("language", "xx_XX");
    }
    createWindow();
    // With no matching language, each text falls back to its bare key.
    QCOMPARE(w->loginButton->text(), QStringLiteral("login"));
    QCOMPARE(w->titleLabel->text(), QStringLiteral("title"));
    // choosing a language from the menu recovers
    w->languageMenu->actions()[3]->trigger();
    QCOMPARE(w->loginButton->text(), QStringLiteral("ログイン"));
    // The recovered choice replaces the unknown code in the settings.
    QCOMPARE(QSettings("VDIClient", "Login").value("language").toString(), QStringLiteral("ja_JP"));
}

// ---------------------------------------------------------------------------------------------
// Password change and heartbeat

void LoginWindowTest::changePasswordRejectedLocally_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("message");
    // The first field empty gives the empty message even when the second is not.
    QTest::newRow("both empty") << "" << "" << "Password cannot be empty";
    QTest::newRow("first empty") << "" << "abc" << "Password cannot be empty";
    QTest::newRow("mismatch") << "abc" << "abd" << "Passwords do not match";
    // A trailing space makes the two entries differ, which shows the dialog does not trim.
    QTest::newRow("mismatch by a space") << "abc" << "abc " << "Passwords do not match";
}

void LoginWindowTest::changePasswordRejectedLocally()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, message);
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    runPasswordDialog(first, second);
    // The alert comes synchronously from the dialog handling, so no QTRY is needed.
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Alert"));
    QCOMPARE(modals->boxes[0].text, message);
    // A short wait before asserting that nothing was sent.
    QTest::qWait(300);
    QVERIFY(mock.requestsTo("/users/password").isEmpty());
}

void LoginWindowTest::changePasswordKeepsSpacesAndSucceeds()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Leading and trailing spaces are kept: the request body and the mock's stored password both
    // contain them unchanged.
    runPasswordDialog("  new pass  ", "  new pass  ");
    QTRY_COMPARE_WITH_TIMEOUT(modals->boxes.size(), 1, kWaitMs);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Password changed successfully"));
    QCOMPARE(modals->boxes[0].text, QStringLiteral("Password changed successfully"));
    // Success uses an Information icon, and its title and text are identical.
    QCOMPARE(modals->boxes[0].icon, QMessageBox::Information);

    const QList<QJsonObject> sent = mock.requestsTo("/api/v1/users/password");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].value("method").toString(), QStringLiteral("PUT"));
    QCOMPARE(header(sent[0], "content-type"), QStringLiteral("application/json"));
    QCOMPARE(header(sent[0], "authorization"), QStringLiteral("Bearer ") + w->authToken);
    QCOMPARE(QJsonDocument::fromJson(sent[0].value("body").toString().toUtf8()).object(),
             (QJsonObject{{"username", "demo"}, {"newPassword", "  new pass  "}}));
    QCOMPARE(mock.world()["users"][0]["password"].toString(), QStringLiteral("  new pass  "));
    // A successful change stays on the list page and keeps the token.
    QCOMPARE(w->pageStack->currentIndex(), 1);
    QVERIFY(!w->authToken.isEmpty());
}

void LoginWindowTest::changePasswordCancelSendsNothing()
{
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // The fields are filled, but Cancel is pressed.
    runPasswordDialog("abc", "abc", false);
    QTest::qWait(300);
    QVERIFY(modals->boxes.isEmpty());
    QVERIFY(mock.requestsTo("/users/password").isEmpty());
}

void LoginWindowTest::changePasswordFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("text");
    // Each row pairs an injected error on the password request with the text of the box.
    QTest::newRow("refusal with message") << QJsonObject{{"kind", "error"}, {"code", 2}, {"message", "Too weak"}}
                                          << "Too weak";
    // An empty message is shown as empty; there is no fallback text.
    QTest::newRow("refusal with empty message") << QJsonObject{{"kind", "error"}, {"code", 2}, {"message", ""}}
                                                << "";
    // When the refusal has no message at all, the default text is used.
    QTest::newRow("refusal without message") << QJsonObject{{"kind", "error_nomessage"}, {"code", 2}}
                                             << "Failed to change password";
    // This network text differs from the login and list wording.
    QTest::newRow("network error") << QJsonObject{{"kind", "http"}, {"status", 502}}
                                   << "Network error, please try again later";
    QTest::newRow("malformed") << QJsonObject{{"kind", "malformed"}} << "Server response format error";
    // an envelope without "code" is a refusal; the mock keeps its "message", which is shown
    QTest::newRow("no code") << QJsonObject{{"kind", "nocode"}} << "success";
}

void LoginWindowTest::changePasswordFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, text);
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    fault.insert("path", "api/v1/users/password");
    QVERIFY(mock.addFault(fault));
    runPasswordDialog("secret2", "secret2");
    QTRY_COMPARE_WITH_TIMEOUT(modals->boxes.size(), 1, kWaitMs);
    QCOMPARE(modals->boxes[0].title, QStringLiteral("Failed to change password"));
    QCOMPARE(modals->boxes[0].text, text);
    QCOMPARE(modals->boxes[0].icon, QMessageBox::Warning);
    // Every failure keeps the user on the list page.
    QCOMPARE(w->pageStack->currentIndex(), 1);
}

void LoginWindowTest::heartbeat()
{
    createWindow();
    // Not logged in: the change-password button only asks to log in first.
    w->onChangePasswordClicked();
    QCOMPARE(modals->boxes.size(), 1);
    QCOMPARE(modals->boxes[0].text, QStringLiteral("Please login first"));
    modals->clear();

    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Exactly one beat right after login, before the timer has fired.
    const QList<QJsonObject> beats = mock.requestsTo("/api/v1/users/heartbeat");
    QCOMPARE(beats.size(), 1);
    QCOMPARE(beats[0].value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(beats[0].value("body").toString(), QString());
    QCOMPARE(header(beats[0], "content-type"), QStringLiteral("application/json"));
    QCOMPARE(header(beats[0], "authorization"), QStringLiteral("Bearer ") + w->authToken);
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("Heartbeat successful"), kWaitMs);
    QCOMPARE(w->heartbeatTimer->interval(), 15000);
    // The timer repeats rather than firing once.
    QVERIFY(!w->heartbeatTimer->isSingleShot());
    // the timer really beats: a second request follows about 15 s after the first
    QTRY_COMPARE_WITH_TIMEOUT(mock.requestsTo("/api/v1/users/heartbeat").size(), 2, 40000);

    // a 401 on the heartbeat is logged only
    QVERIFY(mock.addFault({{"path", "api/v1/users/heartbeat"}, {"kind", "http401"}}));
    w->sendHeartbeat();  // what each tick of the timer does
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("Heartbeat error:"), kWaitMs);
    // A 401 on the heartbeat neither logs out nor stops the timer, unlike a 401 on every request
    // in tokenExpiryReturnsToLogin.
    QCOMPARE(w->pageStack->currentIndex(), 1);
    QVERIFY(!w->authToken.isEmpty());
    QVERIFY(w->heartbeatTimer);

    // a refusal logs the server's message
    QVERIFY(mock.addFault({{"path", "api/v1/users/heartbeat"}, {"kind", "error"}, {"code", 9}, {"message", "gone"}}));
    w->sendHeartbeat();  // what each tick of the timer does
    QTRY_VERIFY_WITH_TIMEOUT(LogCapture::contains("Heartbeat failed:"), kWaitMs);
    // The first refusal line carries the mock's message "gone".
    QVERIFY(LogCapture::lines().filter("Heartbeat failed:").first().contains("gone"));

    // after Back no beat is sent
    w->backButton->click();
    // Back deletes the timer.
    QVERIFY(w->heartbeatTimer == nullptr);
    const int beatsBefore = mock.requestsTo("/heartbeat").size();
    // Even a direct call sends nothing once logged out.
    w->sendHeartbeat();
    QTest::qWait(500);
    QCOMPARE(mock.requestsTo("/heartbeat").size(), beatsBefore);

    // a new login restarts it with an immediate beat
    QVERIFY(mock.clearFaults());
    QVERIFY(mock.clearRequests());
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(mock.requestsTo("/heartbeat").size(), 1);
    QVERIFY(w->heartbeatTimer && w->heartbeatTimer->isActive());
}

// ---------------------------------------------------------------------------------------------
// Settings and the secret store

void LoginWindowTest::rememberedPasswordLivesInSecretStore()
{
    if (noStoreMode)
        QSKIP("needs the secret store");
    createWindow();
    // Ticked before logging in, so the login saves the password.
    w->rememberPasswordCheckBox->setChecked(true);
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // Waits until the store's asynchronous writes are done before reading it back.
    QTRY_COMPARE_WITH_TIMEOUT(w->passwordStore->pendingJobs(), 0, kWaitMs);
    // A hidden list status line means no warning about a missing store was shown.
    QVERIFY(w->vmListStatusLabel->isHidden());

    QSettings settings("VDIClient", "Login");
    QVERIFY(settings.value("rememberPassword").toBool());
    QVERIFY(!settings.contains("password"));
    QVERIFY(!settingsFileText().contains("demo123"));
    {
        // A separate store object reads what the window wrote.
        vdi::PasswordStore store;
        const auto stored = store.read();
        QVERIFY(stored.found);
        QCOMPARE(stored.password, QStringLiteral("demo123"));
    }

    // the next start puts it back into the field
    w.reset();
    createWindow();
    QCOMPARE(w->passwordEdit->text(), QStringLiteral("demo123"));
    QVERIFY(w->rememberPasswordCheckBox->isChecked());
    QCOMPARE(w->serverEdit->text(), mock.address());
    QCOMPARE(w->usernameEdit->text(), QStringLiteral("demo"));

    // unticking and saving removes it from the store
    w->rememberPasswordCheckBox->setChecked(false);
    w->autoLoginCheckBox->setChecked(true);  // any state change of auto-login saves
    QTRY_COMPARE_WITH_TIMEOUT(w->passwordStore->pendingJobs(), 0, kWaitMs);
    {
        vdi::PasswordStore store;
        const auto stored = store.read();
        // reachable but not found means the store answered and the entry is gone.
        QVERIFY(stored.reachable);
        QVERIFY(!stored.found);
    }
    QVERIFY(QSettings("VDIClient", "Login").value("autoLogin").toBool());
}

void LoginWindowTest::plaintextPasswordIsMigrated()
{
    if (noStoreMode)
        QSKIP("needs the secret store");
    {
        QSettings settings("VDIClient", "Login");
        settings.setValue("server", mock.address());
        settings.setValue("username", "demo");
        // A password left in plain text under the settings key "password".
        settings.setValue("password", "old plain");
        settings.setValue("rememberPassword", true);
        settings.setValue("language", "en_US");
    }
    createWindow();
    // The plain value is shown in the field first; then it is moved to the store and removed from
    // the settings file.
    QCOMPARE(w->passwordEdit->text(), QStringLiteral("old plain"));
    QTRY_COMPARE_WITH_TIMEOUT(w->passwordStore->pendingJobs(), 0, kWaitMs);
    QVERIFY(!QSettings("VDIClient", "Login").contains("password"));
    QVERIFY(!settingsFileText().contains("old plain"));
    vdi::PasswordStore store;
    const auto stored = store.read();
    QVERIFY(stored.found);
    // The store now holds the value that was in the file.
    QCOMPARE(stored.password, QStringLiteral("old plain"));
}

void LoginWindowTest::autoLogin_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("expectLogin");
    // Auto-login happens only when the password is remembered; the auto-login flag alone is not
    // enough.
    QTest::newRow("password remembered") << true << true;
    QTest::newRow("password not remembered") << false << false;
}

void LoginWindowTest::autoLogin()
{
    QFETCH(bool, remember);
    QFETCH(bool, expectLogin);
    if (noStoreMode)
        QSKIP("needs the secret store");
    {
        vdi::PasswordStore store;
        // The password is put in the store even in the row that does not remember it, so that row
        // shows the remember flag alone decides.
        store.write("demo123");
        QTRY_COMPARE_WITH_TIMEOUT(store.pendingJobs(), 0, kWaitMs);
        QSettings settings("VDIClient", "Login");
        settings.setValue("server", mock.address());
        settings.setValue("username", "demo");
        settings.setValue("rememberPassword", remember);
        settings.setValue("autoLogin", true);
    }
    createWindow();
    // The auto-login box is restored ticked in both rows.
    QVERIFY(w->autoLoginCheckBox->isChecked());
    if (expectLogin) {
        QTRY_COMPARE_WITH_TIMEOUT(w->pageStack->currentIndex(), 1, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(w->vmListContainer->layout()->count(), 3, kWaitMs);
    } else {
        // With remember off, the field stays empty even though the store holds a password.
        QVERIFY(w->passwordEdit->text().isEmpty());
        QTest::qWait(1500);  // well past the 500 ms start delay
        QVERIFY(mock.requests().isEmpty());
        QCOMPARE(w->pageStack->currentIndex(), 0);
    }
}

void LoginWindowTest::noSecretStore()
{
    // Runs only when the environment has no secret store, the opposite of the store tests.
    if (!noStoreMode)
        QSKIP("runs in the environment without a secret store");
    createWindow();
    w->rememberPasswordCheckBox->setChecked(true);
    loginAndSettle();
    if (QTest::currentTestFailed())
        return;
    // With no store, the remember request ends as a notice in the list status line.
    QTRY_VERIFY_WITH_TIMEOUT(w->vmListStatusLabel->isVisible(), kWaitMs);
    QCOMPARE(w->vmListStatusLabel->text(),
             QStringLiteral("No secure password store available: the password was not remembered"));
    QVERIFY(!QSettings("VDIClient", "Login").contains("password"));
    QVERIFY(!settingsFileText().contains("demo123"));

    w.reset();
    createWindow();
    // The next start restores the username but has no password to fill in.
    QVERIFY(w->passwordEdit->text().isEmpty());
    QCOMPARE(w->usernameEdit->text(), QStringLiteral("demo"));
}

// Creates the QApplication needed for the widgets and runs every slot of LoginWindowTest.
QTEST_MAIN(LoginWindowTest)
#include "loginwindow_test.moc"
