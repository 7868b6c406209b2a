/*
 * Runs the login page of the launcher's main window: it builds a two-page stack (login form at
 * index 0, machine page at index 1), checks the server's health endpoint, posts the credentials
 * and, on success, switches pages and starts the heartbeat and machine list. Requests are chained
 * through reply slots, and each slot restores the login button and status line on failure. Server,
 * username, check boxes and language go to QSettings. The remembered password goes through
 * vdi::PasswordStore, and storedPassword/storedPasswordKnown record what that store is believed to
 * hold, so unchanged values are not rewritten.
 */
#include "loginwindow.h"

#include "passwordstore.h"
#include "protocol.h"
#include "session-launch.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

namespace {

const char* const kGradientBackground =
    "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #dbeafe, stop:1 #93c5fd);";

const char* const kLineEditStyle =
    "QLineEdit { background-color: white; border: 2px solid #e1e8ed; border-radius: 8px;"
    " padding: 12px 15px; font-size: 14px; color: #4a5568; }"
    "QLineEdit:focus { border: 2px solid #3b82f6; }";

const char* const kCheckBoxStyle =
    "QCheckBox { font-size: 13px; color: #64748b; }"
    "QCheckBox::indicator { width: 18px; height: 18px; border: 2px solid #cbd5e1; border-radius: 4px;"
    " background-color: white; }"
    "QCheckBox::indicator:checked { background-color: #3b82f6; border-color: #3b82f6; }";

const char* const kLoginButtonStyle =
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #3b82f6, stop:1 #2563eb);"
    " color: white; font-weight: bold; font-size: 16px; border: none; border-radius: 8px; }"
    "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #2563eb, stop:1 #1d4ed8); }"
    "QPushButton:pressed { background: #1e40af; }"
    "QPushButton:disabled { background: #cbd5e1; color: #94a3b8; }";

// Transfer time-out in milliseconds, passed to the health-check and login requests; makeRequest
// sets no time-out for values of zero or less.
constexpr int kShortTransferTimeoutMs = 5000;

} // namespace

// setupUi must run before loadSettings, because loadSettings writes into the edits and check boxes
// that setupUi creates.
LoginWindow::LoginWindow(QWidget* parent) : QMainWindow(parent)
{
    currentLanguage = QStringLiteral("en_US");
    qInfo() << "LoginWindow constructor called";

    initTranslations();
    networkManager = new QNetworkAccessManager(this);
    // The failure handler is connected before loadSettings runs, so a write started by a save
    // during construction can still reset storedPasswordKnown and show the warning.
    passwordStore = new vdi::PasswordStore(this);
    connect(passwordStore, &vdi::PasswordStore::writeFinished, this, [this](bool ok) {
        if (!ok) {
            storedPasswordKnown = false;
            showPasswordNotRemembered();
        }
    });

    setupUi();
    loadSettings();

    // The password is tested untrimmed here, while onLoginClicked trims it; a password of only
    // spaces starts auto-login, and onLoginClicked then stops at the "enter_password" warning.
    if (autoLoginCheckBox->isChecked() && !serverEdit->text().trimmed().isEmpty()
        && !usernameEdit->text().trimmed().isEmpty() && !passwordEdit->text().isEmpty()) {
        // The 500 ms delay lets the constructor return and the window appear before the login
        // sequence starts.
        QTimer::singleShot(500, this, &LoginWindow::onLoginClicked);
    }
}

LoginWindow::~LoginWindow()
{
    // Stops any running session client before the process object is deleted, so it is not
    // destroyed while still attached to a child.
    SessionLaunch::stopChild(rdpProcess);
    delete rdpProcess;
    rdpProcess = nullptr;
}

// ---------------------------------------------------------------------------------------------
// UI

void LoginWindow::setupUi()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    // The object-name selector limits the gradient to the central widget, so child widgets do not
    // inherit it through the cascade.
    central->setStyleSheet(QStringLiteral("QWidget#centralWidget { %1 }").arg(QLatin1String(kGradientBackground)));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pageStack = new QStackedWidget(central);
    layout->addWidget(pageStack);

    auto* loginPage = new QWidget(pageStack);
    setupLoginUi(loginPage);
    pageStack->addWidget(loginPage);

    auto* vmPage = new QWidget(pageStack);
    setupVmListUi(vmPage);
    pageStack->addWidget(vmPage);

    // Other methods switch pages by these indices: onLoginReply uses 1, onBackClicked and
    // handleTokenExpired use 0, and showPasswordNotRemembered tests for 0.
    pageStack->setCurrentIndex(0);
    setCentralWidget(central);

    setWindowTitle(QStringLiteral("VDI Client"));
    setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    resize(600, 650);
    setMinimumSize(480, 560);
}

void LoginWindow::setupLoginUi(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("loginCard"));
    // A plain QWidget only paints a style-sheet background when WA_StyledBackground is set;
    // without it the card's colour and rounded corners would not show.
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("QWidget#loginCard { background-color: #f5f7fa; border-radius: 12px; }"));
    card->setMaximumWidth(420);

    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setSpacing(25);
    cardLayout->setContentsMargins(40, 40, 40, 40);

    titleLabel = new QLabel(translate(QStringLiteral("title")), card);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setStyleSheet(
        QStringLiteral("font-size: 24px; font-weight: bold; color: #2c3e50; padding: 10px 0px;"));
    cardLayout->addWidget(titleLabel);

    // Gives the three line edits the same height, style and card parent; only the placeholder text
    // differs.
    auto makeEdit = [card](const QString& placeholder) {
        auto* edit = new QLineEdit(card);
        edit->setPlaceholderText(placeholder);
        edit->setMinimumHeight(45);
        edit->setStyleSheet(QLatin1String(kLineEditStyle));
        return edit;
    };
    serverEdit = makeEdit(translate(QStringLiteral("server")));
    usernameEdit = makeEdit(translate(QStringLiteral("username")));
    passwordEdit = makeEdit(translate(QStringLiteral("password")));
    passwordEdit->setEchoMode(QLineEdit::Password);
    cardLayout->addWidget(serverEdit);
    cardLayout->addWidget(usernameEdit);
    cardLayout->addWidget(passwordEdit);

    auto* optionsRow = new QHBoxLayout();
    optionsRow->setSpacing(15);
    rememberPasswordCheckBox = new QCheckBox(translate(QStringLiteral("remember_password")), card);
    autoLoginCheckBox = new QCheckBox(translate(QStringLiteral("auto_login")), card);
    rememberPasswordCheckBox->setStyleSheet(QLatin1String(kCheckBoxStyle));
    autoLoginCheckBox->setStyleSheet(QLatin1String(kCheckBoxStyle));
    optionsRow->addWidget(rememberPasswordCheckBox);
    optionsRow->addWidget(autoLoginCheckBox);
    optionsRow->addStretch();

    languageButton = new QPushButton(QStringLiteral("🌐"), card);
    languageButton->setFixedSize(45, 38);
    // The menu-indicator rule hides the drop-down arrow Qt draws on buttons that carry a menu.
    languageButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; font-size: 20px; }"
        "QPushButton::menu-indicator { image: none; width: 0px; }"));
    languageMenu = new QMenu(languageButton);
    languageMenu->setStyleSheet(QStringLiteral(
        "QMenu { background-color: white; border: 1px solid #e1e8ed; border-radius: 8px; padding: 5px; }"
        "QMenu::item { padding: 8px 20px; border-radius: 4px; }"
        "QMenu::item:selected { background-color: #3b82f6; color: white; }"));
    // Each entry pairs the menu text with the language code. The code is stored as the action's
    // data, so the QAction passed by QMenu::triggered to onLanguageSelected carries it.
    const std::pair<const char*, const char*> languages[] = {
        {"English", "en_US"}, {"中文", "zh_CN"}, {"繁體中文", "zh_TW"}, {"日本語", "ja_JP"}};
    for (const auto& [text, code] : languages) {
        QAction* action = languageMenu->addAction(QString::fromUtf8(text));
        action->setData(QString::fromLatin1(code));
    }
    optionsRow->addWidget(languageButton);
    cardLayout->addLayout(optionsRow);

    loginButton = new QPushButton(translate(QStringLiteral("login")), card);
    loginButton->setMinimumHeight(50);
    loginButton->setStyleSheet(QLatin1String(kLoginButtonStyle));
    cardLayout->addWidget(loginButton);

    loginStatusLabel = new QLabel(card);
    loginStatusLabel->setAlignment(Qt::AlignCenter);
    loginStatusLabel->setWordWrap(true);
    loginStatusLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: #dc3545; padding: 5px;"));
    loginStatusLabel->hide();
    cardLayout->addWidget(loginStatusLabel);
    cardLayout->addStretch();

    outer->addStretch();
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch();

    connect(loginButton, &QPushButton::clicked, this, &LoginWindow::onLoginClicked);
    // Qt 6.4 has no checkStateChanged on QCheckBox; stateChanged carries the same information.
    connect(autoLoginCheckBox, &QCheckBox::stateChanged, this, &LoginWindow::onAutoLoginChanged);
    connect(languageButton, &QPushButton::clicked, this, &LoginWindow::onLanguageButtonClicked);
    connect(languageMenu, &QMenu::triggered, this, &LoginWindow::onLanguageSelected);
}

// ---------------------------------------------------------------------------------------------
// Protocol helpers

QUrl LoginWindow::buildApiUrl(const QString& path) const
{
    return vdi::buildApiUrl(serverAddress, path);
}

QNetworkRequest LoginWindow::makeRequest(const QString& path, bool withAuth, bool withJsonType,
                                         int transferTimeoutMs) const
{
    QNetworkRequest request(buildApiUrl(path));
    // The bearer token is whatever authToken holds. It is empty before login and after
    // onBackClicked or handleTokenExpired clear it.
    if (withAuth)
        request.setRawHeader("Authorization", QByteArray("Bearer ") + authToken.toUtf8());
    if (withJsonType)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    return request;
}

bool LoginWindow::validateAndNormalizeServer(QString& address)
{
    return vdi::validateAndNormalizeServer(address);
}

void LoginWindow::showWarning(const QString& title, const QString& text)
{
    QMessageBox::warning(this, title, text, QMessageBox::Ok);
}

// ---------------------------------------------------------------------------------------------
// Login sequence

void LoginWindow::onLoginClicked()
{
    const QString server = serverEdit->text().trimmed();
    const QString username = usernameEdit->text().trimmed();
    const QString password = passwordEdit->text().trimmed();

    // The fields are checked in table order, so with all three empty only the server warning
    // appears and focus goes to the server edit. The references bind to locals that outlive the
    // loop.
    const struct
    {
        const QString& value;
        const char* key;
        QLineEdit* edit;
    } required[] = {
        {server, "enter_server_address", serverEdit},
        {username, "enter_username", usernameEdit},
        {password, "enter_password", passwordEdit},
    };
    for (const auto& field : required) {
        if (field.value.isEmpty()) {
            showWarning(translate(QStringLiteral("alert_title")), translate(QString::fromLatin1(field.key)));
            field.edit->setFocus();
            return;
        }
    }

    // Disabling the button keeps a second click from starting a parallel health check while
    // requests are in flight. Each failure path in the reply slots enables it again.
    loginButton->setEnabled(false);
    loginButton->setText(translate(QStringLiteral("logging_in")));
    loginStatusLabel->clear();
    loginStatusLabel->show();

    checkServerHealth(server, username, password);
}

void LoginWindow::checkServerHealth(const QString& server, const QString& username, const QString& password)
{
    // serverAddress must be set before makeRequest, because buildApiUrl reads it. At this point it
    // is the trimmed text, not yet normalized.
    serverAddress = server.trimmed();
    QNetworkReply* reply =
        networkManager->get(makeRequest(QStringLiteral("api/v1/auth/health"), false, false, kShortTransferTimeoutMs));
    // Credentials are captured by value, because the reply arrives after this call returns.
    connect(reply, &QNetworkReply::finished, this, [this, reply, server, username, password] {
        onHealthCheckReply(reply, server, username, password);
    });
}

void LoginWindow::onHealthCheckReply(QNetworkReply* reply, const QString& server, const QString& username,
                                     const QString& password)
{
    // deleteLater only deletes once control returns to the event loop, so reading the body and
    // error below is still valid.
    reply->deleteLater();
    const QByteArray body = reply->readAll();

    if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "onHealthCheckReply: health check failed:" << reply->error() << reply->errorString();
        loginButton->setEnabled(true);
        loginButton->setText(translate(QStringLiteral("login")));
        loginStatusLabel->setText(translate(QStringLiteral("network_error")));
        loginStatusLabel->show();
        return;
    }

    // The body must read exactly "ok" after trimming. "ok\n" passes, while "OK" or a JSON body
    // fails and is reported as unreachable, not as a network error.
    if (QString::fromUtf8(body).trimmed() == QLatin1String("ok")) {
        sendLoginRequest(server, username, password);
        return;
    }

    loginButton->setEnabled(true);
    loginButton->setText(translate(QStringLiteral("login")));
    loginStatusLabel->setText(translate(QStringLiteral("login_failed")));
    loginStatusLabel->show();
    showWarning(translate(QStringLiteral("login_failed")), translate(QStringLiteral("server_unreachable")));
}

void LoginWindow::sendLoginRequest(const QString& server, const QString& username, const QString& password)
{
    // Normalization works on a copy. The normalized form is only sent as login_server, while the
    // request URL is still built from serverAddress.
    QString normalized = server;
    if (!validateAndNormalizeServer(normalized)) {
        loginButton->setEnabled(true);
        loginButton->setText(translate(QStringLiteral("login")));
        loginStatusLabel->setText(translate(QStringLiteral("invalid_server_format")));
        loginStatusLabel->show();
        showWarning(translate(QStringLiteral("login_failed")), translate(QStringLiteral("invalid_server_format")));
        return;
    }

    QJsonObject body;
    body.insert(QStringLiteral("username"), username.trimmed());
    body.insert(QStringLiteral("password"), password.trimmed());
    body.insert(QStringLiteral("client_type"), QStringLiteral("linux_client"));
    body.insert(QStringLiteral("login_server"), normalized);

    QNetworkReply* reply =
        networkManager->post(makeRequest(QStringLiteral("api/v1/auth/login"), false, true, kShortTransferTimeoutMs),
                             QJsonDocument(body).toJson(QJsonDocument::Compact));
    // The outcome is decided by onLoginReply, which reads the body whatever the transport did.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onLoginReply(reply); });
}

void LoginWindow::onLoginReply(QNetworkReply* reply)
{
    reply->deleteLater();
    // Token-expiry and transport-failure tests are switched off for login, so a transport error
    // with no readable body comes back as Malformed and is sorted out below.
    const vdi::ClassifiedReply result =
        vdi::classifyReply(reply, reply->readAll(), {.testTokenExpiry = false, .testTransportFailure = false});

    if (result.kind == vdi::ReplyKind::Success) {
        loginStatusLabel->clear();
        loginStatusLabel->hide();
        const QJsonObject data = result.envelope.value(QStringLiteral("data")).toObject();
        // The token and username come from the reply's data object. A missing field yields an
        // empty string, and that empty token is then sent on later authorized requests.
        authToken = data.value(QStringLiteral("token")).toString();
        loggedInUsername = data.value(QStringLiteral("username")).toString();
        serverAddress = serverEdit->text().trimmed();
        qInfo() << "onLoginReply: login accepted for" << loggedInUsername;
        // Saving after a successful login, not before, means a remembered password is written only
        // once the server has accepted it.
        saveSettings();
        pageStack->setCurrentIndex(1);
        startHeartbeat();
        fetchVmList();
        return;
    }

    loginButton->setEnabled(true);
    loginButton->setText(translate(QStringLiteral("login")));
    // Code 423 counts only when the server actually sent a code with a refusal; a refusal without
    // one falls through to the wrong-password message.
    if (result.kind == vdi::ReplyKind::Refusal && result.hasCode && result.code == 423) {
        loginStatusLabel->setText(translate(QStringLiteral("account_locked")));
        loginStatusLabel->show();
        return;
    }
    if (result.kind == vdi::ReplyKind::Malformed && reply->error() != QNetworkReply::NoError) {
        // Nothing readable came back (time-out, refused connection, TLS failure): telling the user
        // their password is wrong would send them the wrong way.
        qWarning() << "onLoginReply: login request failed:" << reply->error() << reply->errorString();
        loginStatusLabel->setText(translate(QStringLiteral("network_error")));
        loginStatusLabel->show();
        showWarning(translate(QStringLiteral("login_failed")), translate(QStringLiteral("network_error")));
        return;
    }
    // Anything left lands here: refusals with other codes, and Malformed replies whose transport
    // succeeded. All of them are shown as wrong credentials.
    qWarning() << "onLoginReply: login refused, code =" << result.code;
    loginStatusLabel->setText(translate(QStringLiteral("invalid_username_password")));
    loginStatusLabel->show();
    showWarning(translate(QStringLiteral("login_failed")), translate(QStringLiteral("invalid_username_password")));
}

void LoginWindow::onAutoLoginChanged(int)
{
    // Only auto-login is saved when it changes; the remember-password box has no such connection
    // and is saved by the next login.
    saveSettings();
}

void LoginWindow::onBackClicked()
{
    // The heartbeat stops before the token is cleared, so it does not keep sending an empty bearer
    // token.
    stopHeartbeat();
    pageStack->setCurrentIndex(0);
    authToken.clear();
    loggedInUsername.clear();
    serverAddress.clear();
    loginButton->setEnabled(true);
    loginButton->setText(translate(QStringLiteral("login")));
    loginStatusLabel->clear();
    loginStatusLabel->hide();
    // With remember off, the password is dropped from the form; the secret store is left unchanged
    // until the next save.
    if (!rememberPasswordCheckBox->isChecked())
        passwordEdit->clear();
}

void LoginWindow::handleTokenExpired()
{
    qWarning() << "Token expired, returning to login page";
    authToken.clear();
    // The session client is stopped because its session belongs to the token that just expired.
    SessionLaunch::stopChild(rdpProcess);
    pageStack->setCurrentIndex(0);
    loginStatusLabel->setText(translate(QStringLiteral("token_expired")));
    loginStatusLabel->show();
    loginButton->setEnabled(true);
    loginButton->setText(translate(QStringLiteral("login")));
}

// ---------------------------------------------------------------------------------------------
// Settings

void LoginWindow::loadSettings()
{
    // The organization and application names must match those in saveSettings, or the two would
    // use different settings stores.
    QSettings settings(QStringLiteral("VDIClient"), QStringLiteral("Login"));
    const QString server = settings.value(QStringLiteral("server"), QString()).toString();
    const QString username = settings.value(QStringLiteral("username"), QString()).toString();
    const bool remember = settings.value(QStringLiteral("rememberPassword"), false).toBool();
    const bool autoLogin = settings.value(QStringLiteral("autoLogin"), false).toBool();
    const QString language = settings.value(QStringLiteral("language"), QStringLiteral("en_US")).toString();
    // Older versions kept the password here in the clear; it is taken once and moved to the secret
    // store by the save below, which also removes it from the file.
    const bool legacyPlaintext = settings.contains(QStringLiteral("password"));
    // Reading a missing key gives an empty string. legacyPlaintext, not emptiness, decides whether
    // a legacy value exists.
    const QString legacyPassword = settings.value(QStringLiteral("password")).toString();

    if (!server.isEmpty())
        serverEdit->setText(server);
    if (!username.isEmpty())
        usernameEdit->setText(username);

    if (remember) {
        QString password;
        // A legacy value takes precedence over the secret store. storedPasswordKnown stays false,
        // so the next save writes it to the store.
        if (legacyPlaintext) {
            password = legacyPassword;
        } else {
            // There are three outcomes. A found entry is loaded and recorded as known. A store
            // that answers without the entry is recorded as holding nothing. An unreachable store
            // leaves the state unknown, so the next save writes again.
            const vdi::PasswordStore::ReadResult stored = passwordStore->read();
            if (stored.found) {
                password = stored.password;
                storedPassword = stored.password;
                storedPasswordKnown = true;
            } else if (stored.reachable) {
                storedPassword.clear();
                storedPasswordKnown = true;
            }
        }
        if (!password.isEmpty())
            passwordEdit->setText(password);
    }

    // Setting the boxes must not save yet: the language is not applied.
    {
        const QSignalBlocker blockRemember(rememberPasswordCheckBox);
        const QSignalBlocker blockAuto(autoLoginCheckBox);
        rememberPasswordCheckBox->setChecked(remember);
        autoLoginCheckBox->setChecked(autoLogin);
    }

    // The stored language defaults to "en_US", so this branch is taken unless an empty string was
    // saved. The direct save below runs only in that case, and only to move a legacy password.
    if (!language.isEmpty())
        updateLanguage(language);
    else if (legacyPlaintext)
        saveSettings();
}

void LoginWindow::saveSettings()
{
    QSettings settings(QStringLiteral("VDIClient"), QStringLiteral("Login"));
    // The edits are read as they stand, so a save triggered by the auto-login box also stores
    // whatever server and username are currently typed.
    settings.setValue(QStringLiteral("server"), serverEdit->text().trimmed());
    settings.setValue(QStringLiteral("username"), usernameEdit->text().trimmed());
    // The password never goes into this file; any value left by an older version goes away.
    settings.remove(QStringLiteral("password"));
    settings.setValue(QStringLiteral("rememberPassword"), rememberPasswordCheckBox->isChecked());
    settings.setValue(QStringLiteral("autoLogin"), autoLoginCheckBox->isChecked());
    settings.setValue(QStringLiteral("language"), currentLanguage);
    settings.sync();

    // An unchecked remember box means the store should hold nothing. For example, unchecking it
    // while "abc" is stored gives an empty wanted value and a remove.
    const QString wanted = rememberPasswordCheckBox->isChecked() ? passwordEdit->text() : QString();
    // Skips the store when nothing changed. For example, with remember on, "abc" typed and "abc"
    // known to be stored, toggling auto-login writes only QSettings.
    if (storedPasswordKnown && storedPassword == wanted)
        return;
    if (wanted.isEmpty()) {
        passwordStore->remove();
    } else {
        passwordStore->write(wanted);
    }
    // Assumed until the store says otherwise (writeFinished resets it on failure).
    storedPassword = wanted;
    storedPasswordKnown = true;
}

void LoginWindow::showPasswordNotRemembered()
{
    // The message goes to the status line of whichever page is showing: the login page's line at
    // index 0, the machine page's line otherwise.
    QLabel* line = pageStack->currentIndex() == 0 ? loginStatusLabel : vmListStatusLabel;
    line->setText(translate(QStringLiteral("password_not_remembered")));
    line->show();
}
