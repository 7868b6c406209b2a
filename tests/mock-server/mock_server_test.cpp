// Tests of mock-mgmt-server: the real program is started with QProcess on a free loopback
// port and spoken to over HTTPS, trusting only the test CA made by make-test-certs.sh.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

// Upper bound for every wait in these tests: process start and finish, and each HTTP reply. A
// passing run stays far below it, so it only matters when something hangs.
constexpr int kDeadlineMs = 30000;

// The world written to world.json at startup and reposted by init() before every test, so each
// test starts with Alice's 101 stopped, 102 running and 103 paused. It mixes a numeric and a
// string id, an empty template, a templateBase64 one, a listVmid override, a reply name that
// differs from the login name, Bob's machine for ownership checks and a locked user. Tests assert
// these exact values and this machine order.
const char *kWorld = R"({
  "users": [
    {"username": "alice", "password": "pw-alice", "replyUsername": "Alice",
     "machines": [
       {"id": 101, "name": "Office", "status": "stopped", "hasSnapshot": true,
        "template": "full address:s:127.0.0.1:3389\r\nusername:s:alice\r\n",
        "command": "client template.rdp /u:alice /p:secret"},
       {"id": "102", "name": "Lab", "status": "running", "hasSnapshot": false, "template": ""},
       {"id": 103, "name": "Paused one", "status": "paused", "templateBase64": "AAEC/f7/",
        "listVmid": "103"}
     ]},
    {"username": "bob", "password": "pw-bob",
     "machines": [{"id": 201, "name": "Bob", "status": "running"}]},
    {"username": "carol", "password": "pw-carol", "locked": true}
  ]
})";

// What call() hands back for one request: status is 0 when no HTTP response arrived (for example a
// failed TLS handshake), and elapsedMs covers the whole exchange for the delay tests.
struct Response {
    int status = 0;
    // Set to TimeoutError by call() itself when its own deadline passes, otherwise copied from the
    // reply.
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    qint64 elapsedMs = 0;

    // Gives an empty object when the body is not a JSON object, so lookups yield Undefined;
    // callers use toInt(-1) so a missing "code" is not mistaken for 0.
    [[nodiscard]] QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    // Tells a non-object body (a JSON array, malformed text) from a real object, which json()
    // alone cannot do because both can read as empty.
    [[nodiscard]] bool isJsonObject() const { return QJsonDocument::fromJson(body).isObject(); }
};

// Waits for a condition with a generous deadline, keeping the event loop running.
bool waitFor(const std::function<bool()> &done, int deadlineMs = kDeadlineMs)
{
    // The condition is checked before the deadline, so one that already holds returns true at once
    // without sleeping.
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Returns false only after the deadline; callers wrap it in QVERIFY or let a later match
        // fail.
        if (t.elapsed() > deadlineMs)
            return false;
        // qWait keeps the event loop running, which is what lets network replies finish and
        // process output arrive while waiting.
        QTest::qWait(20);
    }
    return true;
}

// An unreadable or missing file gives an empty array; exitsWithItsParent relies on that to treat a
// vanished /proc entry as a process that is gone.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// One server process is shared by all test functions: initTestCase starts it, init resets its
// faults, world, token and request log before each test, and cleanupTestCase stops it. All
// requests go through m_nam with m_tls.
class MockServerTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once, init before every test function, and each foo_data to supply
    // the rows that foo is run with.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void certificatesAreIdempotentAndVerify();
    void tlsIsVerifiedAgainstTheTestCa();
    void health();
    void login_data();
    void login();
    void tokensAreFreshPerLogin();
    void endpointsRequireBearerToken_data();
    void endpointsRequireBearerToken();
    void wrongMethodAndUnknownPath();
    void vmListAndStatus();
    void otherUsersMachinesAreHidden();
    void snapshotQuery();
    void powerActions_data();
    void powerActions();
    void templateAndLaunchCommand();
    void passwordChange();
    void heartbeat();
    void faultKinds_data();
    void faultKinds();
    void faultedRequestDoesNotChangeState();
    void nocodeKeepsPayload();
    void faultTimesPrecedenceAndFilters();
    void invalidFaultsAreRefused_data();
    void invalidFaultsAreRefused();
    void delayHoldsOnlyThatReply();
    void abandonedDelayedReplyStillChangesState();
    void recordsEveryApiRequest();
    void worldCanBeReplaced();
    void startupRefusals_data();
    void startupRefusals();
    void terminatesCleanlyOnSigterm();
    void exitsWithItsParent();

private:
    // Paths of the files the certificate script writes into m_dir: ca.crt, server.crt and
    // server.key.
    [[nodiscard]] QString certPath(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Starts another server process; url receives its base URL only when it printed the expected
    // listening line.
    [[nodiscard]] std::unique_ptr<QProcess> startServer(const QStringList &extraArgs, QString *url,
                                                        const QString &worldPath = {});
    // Sends one request and waits for it; nam and base let a test use another manager or another
    // server or host name than the shared ones.
    Response call(const QByteArray &method, const QString &path, const QByteArray &body = {},
                  const QList<QPair<QByteArray, QByteArray>> &headers = {}, int transferTimeoutMs = 0,
                  QNetworkAccessManager *nam = nullptr, const QString &base = {});
    // Same as call() with Alice's bearer token from init().
    Response authed(const QByteArray &method, const QString &path, const QByteArray &body = {});
    // Empty string unless the server answered with code 0.
    QString loginToken(const QString &user, const QString &password, QString *replyName = nullptr);
    void addFault(const QJsonObject &fault);
    // Looks the machine up in the world as the server holds it now, so it reflects what API calls
    // changed.
    QJsonObject machineInWorld(qint64 id);

    // Lives as long as the test object, so the certificates and world.json stay for every test.
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_server;
    QString m_base;
    QNetworkAccessManager m_nam;
    // Default configuration plus the test CA, set on every request that call() builds.
    QSslConfiguration m_tls;
    QString m_token;  // alice's, fresh for every test
};

// Returns the process even when it failed to start or has already exited; callers detect failure
// by the url staying empty or by the exit code.
std::unique_ptr<QProcess> MockServerTest::startServer(const QStringList &extraArgs, QString *url,
                                                      const QString &worldPath)
{
    auto proc = std::make_unique<QProcess>();
    proc->setProgram(QStringLiteral(MOCK_SERVER_BIN));
    // The world, certificate and key are always passed; extraArgs are appended after them.
    proc->setArguments(QStringList{"--world", worldPath.isEmpty() ? m_dir.filePath("world.json") : worldPath,
                                   "--cert", certPath("server.crt"), "--key", certPath("server.key")}
                       + extraArgs);
    // Separate channels keep stdout to the listening line alone, while stderr stays readable for
    // failure messages, as initTestCase and startupRefusals use it.
    proc->setProcessChannelMode(QProcess::SeparateChannels);
    proc->start();
    // When the program cannot be started, url is left untouched.
    if (!proc->waitForStarted(kDeadlineMs))
        return proc;
    QByteArray out;
    // Anchored at both ends with the newline, so the whole output read so far must be exactly that
    // one line; any other output makes the match fail.
    static const QRegularExpression line(
        QStringLiteral("^mock-mgmt-server listening on (https://127\\.0\\.0\\.1:[0-9]+)\\n$"));
    // Reads until the first newline or until the process stops running; the waitFor result is
    // ignored because a timeout simply leaves no match.
    waitFor([&] {
        out += proc->readAllStandardOutput();
        return out.contains('\n') || proc->state() != QProcess::Running;
    });
    const auto m = line.match(QString::fromUtf8(out));
    if (m.hasMatch() && url)
        *url = m.captured(1);
    return proc;
}

// Order matters: the certificates and world.json must exist before the server starts, because its
// arguments name those files.
void MockServerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess certs;
    // The script takes the directory to write into as its only argument.
    certs.start(QStringLiteral("bash"), {QStringLiteral(MAKE_TEST_CERTS), m_dir.path()});
    QVERIFY(certs.waitForFinished(kDeadlineMs));
    QCOMPARE(certs.exitCode(), 0);

    QFile world(m_dir.filePath("world.json"));
    QVERIFY(world.open(QIODevice::WriteOnly));
    world.write(kWorld);
    world.close();

    // Port 0 lets the server choose a free port and report it in its listening line;
    // --exit-with-parent is the behaviour exitsWithItsParent checks.
    m_server = startServer({"--port", "0", "--exit-with-parent"}, &m_base);
    // On failure the server's stderr becomes the failure message.
    QVERIFY2(!m_base.isEmpty(), qPrintable(QString::fromUtf8(m_server->readAllStandardError())));

    // The test CA is added on top of the default trust store; tlsIsVerifiedAgainstTheTestCa shows
    // that the default store alone refuses the server.
    m_tls = QSslConfiguration::defaultConfiguration();
    const auto ca = QSslCertificate::fromPath(certPath("ca.crt"));
    // ca.crt must hold exactly one certificate.
    QCOMPARE(ca.size(), 1);
    m_tls.addCaCertificates(ca);
}

void MockServerTest::cleanupTestCase()
{
    // A polite terminate first; kill only if it has not ended within the deadline, then wait again
    // so the killed process is reaped.
    if (m_server && m_server->state() == QProcess::Running) {
        m_server->terminate();
        if (!m_server->waitForFinished(kDeadlineMs))
            m_server->kill();
        m_server->waitForFinished(kDeadlineMs);
    }
}

void MockServerTest::init()
{
    // Every test needs the shared server still running; a crash in an earlier test shows up here.
    QVERIFY(m_server && m_server->state() == QProcess::Running);
    // Faults are cleared first so that reposting the world and logging in are not themselves
    // faulted by a fault a previous test left behind.
    QCOMPARE(call("DELETE", "/_mock/faults").status, 200);
    QCOMPARE(call("POST", "/_mock/world", kWorld).status, 200);
    // The world reset also discards Alice's password changes, so "pw-alice" works again here.
    m_token = loginToken("alice", "pw-alice");
    QVERIFY(!m_token.isEmpty());
    // Cleared last so the request log a test reads does not contain init()'s own login.
    QCOMPARE(call("DELETE", "/_mock/requests").status, 200);
}

Response MockServerTest::call(const QByteArray &method, const QString &path, const QByteArray &body,
                              const QList<QPair<QByteArray, QByteArray>> &headers, int transferTimeoutMs,
                              QNetworkAccessManager *nam, const QString &base)
{
    // Base and path are joined as strings, so path must start with "/"; recordsEveryApiRequest
    // puts a query string into it the same way.
    QNetworkRequest req(QUrl((base.isEmpty() ? m_base : base) + path));
    req.setSslConfiguration(m_tls);
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    // Zero keeps Qt's default; a positive value makes Qt cancel the reply itself with
    // OperationCanceledError when no data flows for that long, which
    // abandonedDelayedReplyStillChangesState uses.
    if (transferTimeoutMs > 0)
        req.setTransferTimeout(transferTimeoutMs);
    QElapsedTimer timer;
    timer.start();
    // sendCustomRequest takes any verb with a body, so GET, POST, PUT and DELETE all go through
    // here.
    QNetworkReply *reply = (nam ? nam : &m_nam)->sendCustomRequest(req, method, body);
    Response r;
    // When this function's own deadline passes, the reply is aborted and TimeoutError is reported
    // in place of whatever abort() sets.
    if (!waitFor([reply] { return reply->isFinished(); })) {
        reply->abort();
        r.error = QNetworkReply::TimeoutError;
    } else {
        r.error = reply->error();
    }
    r.elapsedMs = timer.elapsed();
    // The status attribute is absent when no HTTP response came, which makes it 0.
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is read only from a reply that is still open.
    if (reply->isOpen())
        r.body = reply->readAll();
    // The reply belongs to the manager; deleteLater frees it on a later pass of the event loop,
    // such as the next qWait.
    reply->deleteLater();
    return r;
}

Response MockServerTest::authed(const QByteArray &method, const QString &path, const QByteArray &body)
{
    // m_token comes from init(); an empty token would send "Bearer " with nothing after it.
    return call(method, path, body, {{"Authorization", "Bearer " + m_token.toUtf8()}});
}

QString MockServerTest::loginToken(const QString &user, const QString &password, QString *replyName)
{
    // client_type and login_server are both required: login_data shows a 400 without either.
    const QJsonObject body{{"username", user}, {"password", password}, {"client_type", "linux_client"},
                           {"login_server", "127.0.0.1:443"}};
    const Response r = call("POST", "/api/v1/auth/login", QJsonDocument(body).toJson(),
                            {{"Content-Type", "application/json"}});
    // Filled even on failure, then with an empty string.
    if (replyName)
        *replyName = r.json().value("data").toObject().value("username").toString();
    // A token comes back only when "code" is exactly 0; a missing code reads as -1, so a
    // nocode-faulted login yields an empty string here even though the reply carries a token.
    return r.json().value("code").toInt(-1) == 0 ? r.json().value("data").toObject().value("token").toString()
                                                  : QString();
}

void MockServerTest::addFault(const QJsonObject &fault)
{
    const Response r = call("POST", "/_mock/fault", QJsonDocument(fault).toJson());
    // A refusal fails the test with the server's reply body as the message.
    QVERIFY2(r.status == 200, r.body.constData());
}

QJsonObject MockServerTest::machineInWorld(qint64 id)
{
    // Read through the control endpoint, which is never faulted and not recorded in the request
    // log.
    const QJsonObject world = call("GET", "/_mock/world").json();
    for (const auto &u : world.value("users").toArray()) {
        for (const auto &m : u.toObject().value("machines").toArray()) {
            // Ids are compared with toInteger, so an id that is not a JSON number reads as 0 and
            // matches nothing; when no machine matches, the result is an empty object and its
            // status reads as an empty string.
            if (m.toObject().value("id").toInteger() == id)
                return m.toObject();
        }
    }
    return {};
}

void MockServerTest::certificatesAreIdempotentAndVerify()
{
    // Both certificates are remembered byte for byte to prove that a second run of the script in
    // the same directory rewrites nothing.
    const QByteArray before = readAll(certPath("server.crt")) + readAll(certPath("ca.crt"));
    QProcess again;
    again.start(QStringLiteral("bash"), {QStringLiteral(MAKE_TEST_CERTS), m_dir.path()});
    QVERIFY(again.waitForFinished(kDeadlineMs));
    QCOMPARE(again.exitCode(), 0);
    QCOMPARE(readAll(certPath("server.crt")) + readAll(certPath("ca.crt")), before);

    // A broken set in another directory is replaced by a complete, consistent one.
    QTemporaryDir other;
    // A fresh directory holding only a junk server.crt: the script must replace it rather than
    // keep it.
    QFile junk(other.filePath("server.crt"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a certificate");
    junk.close();
    QProcess fresh;
    fresh.start(QStringLiteral("bash"), {QStringLiteral(MAKE_TEST_CERTS), other.path()});
    QVERIFY(fresh.waitForFinished(kDeadlineMs));
    QCOMPARE(fresh.exitCode(), 0);
    const auto server = QSslCertificate::fromPath(other.filePath("server.crt"));
    const auto ca = QSslCertificate::fromPath(other.filePath("ca.crt"));
    QCOMPARE(server.size(), 1);
    QCOMPARE(ca.size(), 1);
    // The server certificate's issuer name must be the CA's subject name; the openssl verify below
    // checks the actual signature chain.
    QCOMPARE(server.first().issuerInfo(QSslCertificate::CommonName), ca.first().subjectInfo(QSslCertificate::CommonName));
    QProcess verify;
    verify.start(QStringLiteral("openssl"), {"verify", "-CAfile", other.filePath("ca.crt"), other.filePath("server.crt")});
    QVERIFY(verify.waitForFinished(kDeadlineMs));
    QCOMPARE(verify.exitCode(), 0);
    QProcess names;
    names.start(QStringLiteral("openssl"), {"x509", "-noout", "-in", other.filePath("server.crt"), "-checkhost",
                                            "localhost", "-checkip", "127.0.0.1"});
    QVERIFY(names.waitForFinished(kDeadlineMs));
    const QByteArray namesOut = names.readAllStandardOutput();
    QVERIFY2(namesOut.contains("localhost does match") && namesOut.contains("127.0.0.1 does match"), namesOut.constData());
    // The private key is readable by its owner but not by other users.
    QVERIFY(QFile(other.filePath("server.key")).permissions() & QFile::ReadOwner);
    QVERIFY(!(QFile(other.filePath("server.key")).permissions() & QFile::ReadOther));
}

void MockServerTest::tlsIsVerifiedAgainstTheTestCa()
{
    // Without the test CA the handshake must fail: the server is not trusted by default.
    QNetworkAccessManager plain;
    QNetworkRequest req(QUrl(m_base + "/api/v1/auth/health"));
    QNetworkReply *reply = plain.get(req);
    QList<QSslError> sslErrors;
    // The errors are recorded but never ignored, so the handshake has to fail.
    connect(reply, &QNetworkReply::sslErrors, this, [&](const QList<QSslError> &e) { sslErrors = e; });
    QVERIFY(waitFor([reply] { return reply->isFinished(); }));
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
    QVERIFY(!sslErrors.isEmpty());
    reply->deleteLater();

    // With it, both names in the certificate verify.
    QNetworkAccessManager trusting;
    const QString port = m_base.section(':', -1);
    for (const QString &host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
        // call() puts m_tls on the request, so here the test CA is trusted for each host name in
        // turn.
        const Response r = call("GET", "/api/v1/auth/health", {}, {}, 0, &trusting,
                                QStringLiteral("https://%1:%2").arg(host, port));
        QCOMPARE(r.error, QNetworkReply::NoError);
        QCOMPARE(r.body, QByteArray("ok"));
    }
}

void MockServerTest::health()
{
    // With no healthBody in the world the body is exactly "ok".
    const Response r = call("GET", "/api/v1/auth/health");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("ok"));

    QJsonObject world = QJsonDocument::fromJson(kWorld).object();
    // healthBody in the world replaces the body; init() reposts kWorld, so the next test sees "ok"
    // again.
    world.insert("healthBody", "OK");
    QCOMPARE(call("POST", "/_mock/world", QJsonDocument(world).toJson()).status, 200);
    QCOMPARE(call("GET", "/api/v1/auth/health").body, QByteArray("OK"));
}

void MockServerTest::login_data()
{
    // Each row gives the request body, the expected HTTP status and the expected JSON "code".
    // Wrong credentials still answer HTTP 200 with code 401, while a locked account answers 423 in
    // both places whatever the password.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("code");

    // The login_server here differs from loginToken's, showing that its value is not checked
    // against anything.
    auto body = [](const char *user, const char *pw, const char *type = "linux_client") {
        return QJsonDocument(QJsonObject{{"username", user}, {"password", pw}, {"client_type", type},
                                         {"login_server", "10.0.0.1:443"}})
            .toJson();
    };
    QTest::newRow("right password") << body("alice", "pw-alice") << 200 << 0;
    QTest::newRow("wrong password") << body("alice", "pw-bob") << 200 << 401;
    // A trailing space makes the password wrong, so passwords are compared exactly, untrimmed.
    QTest::newRow("password with extra space") << body("alice", "pw-alice ") << 200 << 401;
    QTest::newRow("unknown user") << body("mallory", "x") << 200 << 401;
    QTest::newRow("locked, right password") << body("carol", "pw-carol") << 423 << 423;
    QTest::newRow("locked, wrong password") << body("carol", "nope") << 423 << 423;
    QTest::newRow("other client type") << body("alice", "pw-alice", "windows_client") << 400 << 400;
    QTest::newRow("no login_server")
        << QJsonDocument(QJsonObject{{"username", "alice"}, {"password", "pw-alice"}, {"client_type", "linux_client"}})
               .toJson()
        << 400 << 400;
    // A form-encoded body is not JSON and is refused with 400.
    QTest::newRow("not JSON") << QByteArray("username=alice&password=pw-alice") << 400 << 400;
}

void MockServerTest::login()
{
    QFETCH(QByteArray, body);
    QFETCH(int, httpStatus);
    QFETCH(int, code);
    const Response r = call("POST", "/api/v1/auth/login", body, {{"Content-Type", "application/json"}});
    QCOMPARE(r.status, httpStatus);
    // Every answer, success or refusal, is a JSON object.
    QVERIFY(r.isJsonObject());
    QCOMPARE(r.json().value("code").toInt(-1), code);
    const QJsonObject data = r.json().value("data").toObject();
    if (code == 0) {
        // A token of at least 32 characters.
        QVERIFY(data.value("token").toString().size() >= 32);
        QCOMPARE(data.value("username").toString(), QStringLiteral("Alice"));  // the reply name
    } else {
        // Refusals carry no "data" at all, only a non-empty message.
        QVERIFY(!r.json().contains("data"));
        QVERIFY(!r.json().value("message").toString().isEmpty());
    }
}

void MockServerTest::tokensAreFreshPerLogin()
{
    QString replyName;
    // init() already logged Alice in once, so this is her second session.
    const QString second = loginToken("alice", "pw-alice", &replyName);
    QCOMPARE(replyName, QStringLiteral("Alice"));
    QVERIFY(!second.isEmpty());
    // Each login hands out a new token, and the second login does not void the first.
    QVERIFY(second != m_token);
    // Both stay usable.
    QCOMPARE(authed("POST", "/api/v1/users/heartbeat").json().value("code").toInt(-1), 0);
    const Response r = call("POST", "/api/v1/users/heartbeat", {}, {{"Authorization", "Bearer " + second.toUtf8()}});
    QCOMPARE(r.json().value("code").toInt(-1), 0);
}

void MockServerTest::endpointsRequireBearerToken_data()
{
    // Every authenticated endpoint with its method; each row is sent with four kinds of bad
    // authorization.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("vms") << QByteArray("GET") << "/api/v1/users/Alice/vms";
    QTest::newRow("currentstatus") << QByteArray("GET") << "/api/v1/vm/101/currentstatus";
    QTest::newRow("hasmilestone") << QByteArray("GET") << "/api/v1/vm/101/hasmilestone";
    QTest::newRow("start") << QByteArray("POST") << "/api/v1/vm/101/start";
    QTest::newRow("shutdown") << QByteArray("POST") << "/api/v1/vm/102/shutdown";
    QTest::newRow("restart") << QByteArray("POST") << "/api/v1/vm/101/restart";
    QTest::newRow("rollback") << QByteArray("POST") << "/api/v1/vm/101/rollback";
    QTest::newRow("rdp") << QByteArray("GET") << "/api/v1/vm/101/rdp";
    QTest::newRow("login command") << QByteArray("GET") << "/api/v1/vm/101/login";
    // The PUT needs a body, which the test supplies below.
    QTest::newRow("password") << QByteArray("PUT") << "/api/v1/users/password";
    QTest::newRow("heartbeat") << QByteArray("POST") << "/api/v1/users/heartbeat";
}

void MockServerTest::endpointsRequireBearerToken()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    // The PUT gets a well-formed body so that any refusal can only come from the authorization,
    // not from the body.
    const QByteArray body = method == "PUT" ? QByteArray(R"({"username":"Alice","newPassword":"x"})") : QByteArray();
    const QList<QList<QPair<QByteArray, QByteArray>>> bad = {
        {},
        {{"Authorization", "Bearer not-a-token"}},
        {{"Authorization", m_token.toUtf8()}},             // scheme missing
        {{"Authorization", "Basic " + m_token.toUtf8()}},  // wrong scheme
    };
    // Each of the four must give HTTP 401 and code 401, unlike the business errors, which use HTTP
    // 200.
    for (const auto &headers : bad) {
        const Response r = call(method, path, body, headers);
        QCOMPARE(r.status, 401);
        QCOMPARE(r.json().value("code").toInt(), 401);
    }
    // Nothing was changed by the refused requests.
    QCOMPARE(machineInWorld(101).value("status").toString(), QStringLiteral("stopped"));
    QCOMPARE(machineInWorld(102).value("status").toString(), QStringLiteral("running"));
    // A login with the old password still works, so the refused password change did nothing.
    QVERIFY(!loginToken("alice", "pw-alice").isEmpty());
}

void MockServerTest::wrongMethodAndUnknownPath()
{
    // A known path with the wrong method answers 405; an unknown path answers 404 even with a
    // valid token.
    QCOMPARE(call("POST", "/api/v1/auth/health").status, 405);
    QCOMPARE(call("GET", "/api/v1/auth/login").status, 405);
    QCOMPARE(authed("GET", "/api/v1/vm/101/start").status, 405);
    QCOMPARE(authed("POST", "/api/v1/vm/101/rdp").status, 405);
    QCOMPARE(authed("POST", "/api/v1/users/password").status, 405);
    QCOMPARE(authed("GET", "/api/v1/vm/101/explode").status, 404);
    QCOMPARE(call("GET", "/api/v2/auth/health").status, 404);
    // A doubled slash is a different path: clients must not produce one.
    QCOMPARE(call("GET", "/api//v1/auth/health").status, 404);
    // The last recorded request is the doubled-slash one, so paths are recorded exactly as sent;
    // the control calls in between are not recorded.
    const QJsonArray recorded = QJsonDocument::fromJson(call("GET", "/_mock/requests").body).array();
    QCOMPARE(recorded.last().toObject().value("path").toString(), QStringLiteral("/api//v1/auth/health"));
    QCOMPARE(machineInWorld(101).value("status").toString(), QStringLiteral("stopped"));
}

void MockServerTest::vmListAndStatus()
{
    // The list is addressed by the reply name "Alice", not by the login name.
    const Response list = authed("GET", "/api/v1/users/Alice/vms");
    QCOMPARE(list.status, 200);
    QCOMPARE(list.json().value("code").toInt(-1), 0);
    const QJsonArray vms = list.json().value("data").toArray();
    // All three of Alice's machines, in world order.
    QCOMPARE(vms.size(), 3);
    // QJsonValue(101) compares equal only to a number, so this also checks the JSON type on the
    // wire.
    QCOMPARE(vms[0].toObject().value("vmid"), QJsonValue(101));
    QCOMPARE(vms[0].toObject().value("vm_name").toString(), QStringLiteral("Office"));
    QCOMPARE(vms[1].toObject().value("vmid"), QJsonValue(102));  // string id in the world, number on the wire
    QCOMPARE(vms[2].toObject().value("vmid"), QJsonValue(QStringLiteral("103")));  // listVmid override

    // Each machine's status as the world gives it.
    const QList<QPair<QString, QString>> expected = {{"101", "stopped"}, {"102", "running"}, {"103", "paused"}};
    for (const auto &[id, status] : expected) {
        const Response r = authed("GET", "/api/v1/vm/" + id + "/currentstatus");
        QCOMPARE(r.json().value("code").toInt(-1), 0);
        QCOMPARE(r.json().value("data").toObject().value("status").toString(), status);
    }
    // An unknown machine answers HTTP 200 with code 404 in the body, unlike the auth failures,
    // which set the HTTP status itself.
    const Response missing = authed("GET", "/api/v1/vm/999/currentstatus");
    QCOMPARE(missing.status, 200);
    QCOMPARE(missing.json().value("code").toInt(), 404);
    // A non-numeric id is treated like an unknown one.
    QCOMPARE(authed("GET", "/api/v1/vm/abc/currentstatus").json().value("code").toInt(), 404);
}

void MockServerTest::otherUsersMachinesAreHidden()
{
    // Alice may not list Bob's machines nor act on them.
    QCOMPARE(authed("GET", "/api/v1/users/bob/vms").status, 403);
    // The typed login name is not the reply name, so it does not address the list either.
    QCOMPARE(authed("GET", "/api/v1/users/alice/vms").status, 403);
    // Acting on another user's machine answers code 404, the same as for a machine that does not
    // exist.
    QCOMPARE(authed("POST", "/api/v1/vm/201/shutdown").json().value("code").toInt(), 404);
    QCOMPARE(authed("GET", "/api/v1/vm/201/login").json().value("code").toInt(), 404);
    // Bob's machine is still running, so the refused shutdown changed nothing.
    QCOMPARE(machineInWorld(201).value("status").toString(), QStringLiteral("running"));
}

void MockServerTest::snapshotQuery()
{
    // hasSnapshot true answers code 0.
    const Response with = authed("GET", "/api/v1/vm/101/hasmilestone");
    QCOMPARE(with.json().value("code").toInt(-1), 0);
    const Response without = authed("GET", "/api/v1/vm/102/hasmilestone");
    QVERIFY(without.json().contains("code"));
    // hasSnapshot false answers some non-zero code; which code is not pinned down here.
    QVERIFY(without.json().value("code").toInt() != 0);
}

void MockServerTest::powerActions_data()
{
    // Each row starts from kWorld, because init() reposts it before every row.
    QTest::addColumn<QString>("vmId");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("statusAfter");
    QTest::newRow("start stopped") << "101" << "start" << true << "running";
    // Starting a running machine is refused; the code is 409, as
    // abandonedDelayedReplyStillChangesState shows.
    QTest::newRow("start running") << "102" << "start" << false << "running";
    QTest::newRow("start paused") << "103" << "start" << true << "running";
    QTest::newRow("shutdown running") << "102" << "shutdown" << true << "stopped";
    QTest::newRow("shutdown stopped") << "101" << "shutdown" << false << "stopped";
    QTest::newRow("shutdown paused") << "103" << "shutdown" << true << "stopped";
    QTest::newRow("restart running") << "102" << "restart" << true << "running";
    // Restart is accepted on a stopped machine and leaves it running.
    QTest::newRow("restart stopped") << "101" << "restart" << true << "running";
    // Rollback needs hasSnapshot; machine 101 is stopped beforehand and stays stopped.
    QTest::newRow("rollback with snapshot") << "101" << "rollback" << true << "stopped";
    QTest::newRow("rollback without snapshot") << "102" << "rollback" << false << "running";
}

void MockServerTest::powerActions()
{
    QFETCH(QString, vmId);
    QFETCH(QString, action);
    QFETCH(bool, accepted);
    QFETCH(QString, statusAfter);
    const Response r = authed("POST", "/api/v1/vm/" + vmId + "/" + action);
    // Accepted or refused, power actions answer HTTP 200; the outcome is in "code".
    QCOMPARE(r.status, 200);
    QVERIFY(r.json().contains("code"));
    QCOMPARE(r.json().value("code").toInt() == 0, accepted);
    const Response status = authed("GET", "/api/v1/vm/" + vmId + "/currentstatus");
    // The new status must agree through the API and through the world.
    QCOMPARE(status.json().value("data").toObject().value("status").toString(), statusAfter);
    // Ids here are numeric text, so toLongLong gives the number machineInWorld matches on.
    QCOMPARE(machineInWorld(vmId.toLongLong()).value("status").toString(), statusAfter);
}

void MockServerTest::templateAndLaunchCommand()
{
    // The rdp endpoint answers with the raw template bytes, not JSON.
    const Response text = authed("GET", "/api/v1/vm/101/rdp");
    QCOMPARE(text.status, 200);
    // The CRLF line endings arrive unchanged.
    QCOMPARE(text.body, QByteArray("full address:s:127.0.0.1:3389\r\nusername:s:alice\r\n"));
    // An empty template is a successful empty reply, not an error.
    const Response empty = authed("GET", "/api/v1/vm/102/rdp");
    QCOMPARE(empty.status, 200);
    QCOMPARE(empty.error, QNetworkReply::NoError);
    QVERIFY(empty.body.isEmpty());
    const Response binary = authed("GET", "/api/v1/vm/103/rdp");
    // templateBase64 in the world is sent as the decoded bytes.
    QCOMPARE(binary.body, QByteArray::fromBase64("AAEC/f7/"));

    // The login endpoint wraps the world's "command" in the usual code and data envelope.
    const Response command = authed("GET", "/api/v1/vm/101/login");
    QCOMPARE(command.json().value("code").toInt(-1), 0);
    QCOMPARE(command.json().value("data").toObject().value("command").toString(),
             QStringLiteral("client template.rdp /u:alice /p:secret"));
}

void MockServerTest::passwordChange()
{
    // The body names the user by the reply name "Alice".
    auto put = [this](const QJsonObject &o) {
        return authed("PUT", "/api/v1/users/password", QJsonDocument(o).toJson());
    };
    // An empty new password answers code 400, naming another user answers 403, and a missing field
    // or non-JSON body answers 400.
    QCOMPARE(put({{"username", "Alice"}, {"newPassword", ""}}).json().value("code").toInt(), 400);
    QCOMPARE(put({{"username", "bob"}, {"newPassword", "x"}}).json().value("code").toInt(), 403);
    QCOMPARE(put({{"username", "Alice"}}).json().value("code").toInt(), 400);
    QCOMPARE(authed("PUT", "/api/v1/users/password", "not json").json().value("code").toInt(), 400);
    // After all four refusals the original password still logs in.
    QVERIFY(!loginToken("alice", "pw-alice").isEmpty());  // refusals changed nothing

    // Accepted; the password is stored with its leading and trailing spaces.
    const Response ok = put({{"username", "Alice"}, {"newPassword", "  new pw  "}});
    QCOMPARE(ok.json().value("code").toInt(-1), 0);
    // The old password no longer works after the change.
    QVERIFY(loginToken("alice", "pw-alice").isEmpty());
    QVERIFY(loginToken("alice", "new pw").isEmpty());   // spaces are part of the password
    QVERIFY(!loginToken("alice", "  new pw  ").isEmpty());
    // The session that changed it goes on.
    QCOMPARE(authed("POST", "/api/v1/users/heartbeat").json().value("code").toInt(-1), 0);
}

void MockServerTest::heartbeat()
{
    // A heartbeat with a valid token answers HTTP 200 with code 0.
    const Response r = authed("POST", "/api/v1/users/heartbeat");
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json().value("code").toInt(-1), 0);
}

void MockServerTest::faultKinds_data()
{
    // Rows give the fault, the expected HTTP status, whether the body is a JSON object, and the
    // expected "code" and "message" values.
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("json");        // body is a JSON object
    QTest::addColumn<QJsonValue>("code");  // Undefined: no "code" member
    QTest::addColumn<QJsonValue>("message");

    const QString hb = "api/v1/users/heartbeat";
    QTest::newRow("http401") << QJsonObject{{"kind", "http401"}} << 401 << true << QJsonValue(401)
                             << QJsonValue("Unauthorized");
    QTest::newRow("login423") << QJsonObject{{"kind", "login423"}} << 423 << true << QJsonValue(423)
                              << QJsonValue("Account locked");
    // malformed answers HTTP 200 with a body that is not a JSON object; its code and message
    // columns are not checked.
    QTest::newRow("malformed") << QJsonObject{{"kind", "malformed"}} << 200 << false << QJsonValue()
                               << QJsonValue();
    // nocode keeps the normal reply but removes "code", leaving message "success".
    QTest::newRow("nocode") << QJsonObject{{"kind", "nocode"}} << 200 << true << QJsonValue(QJsonValue::Undefined)
                            << QJsonValue("success");
    // error without its own values uses code 500 and "Mock error".
    QTest::newRow("error default") << QJsonObject{{"kind", "error"}} << 200 << true << QJsonValue(500)
                                   << QJsonValue("Mock error");
    QTest::newRow("error with code and message")
        << QJsonObject{{"kind", "error"}, {"code", 7}, {"message", "Quota exceeded"}} << 200 << true << QJsonValue(7)
        << QJsonValue("Quota exceeded");
    QTest::newRow("error with empty message")
        << QJsonObject{{"kind", "error"}, {"code", 3}, {"message", ""}} << 200 << true << QJsonValue(3) << QJsonValue("");
    // error_nomessage keeps the given code and has no "message" member at all.
    QTest::newRow("error_nomessage") << QJsonObject{{"kind", "error_nomessage"}, {"code", 9}} << 200 << true
                                     << QJsonValue(9) << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("http 500") << QJsonObject{{"kind", "http"}} << 500 << true << QJsonValue(500)
                              << QJsonValue("HTTP error");
    // The http kind answers with the given HTTP status, 500 when none is given, and a matching
    // JSON code.
    QTest::newRow("http 503") << QJsonObject{{"kind", "http"}, {"status", 503}} << 503 << true << QJsonValue(503)
                              << QJsonValue("HTTP error");
    // raw sends its body verbatim, so a string "code" reaches the client unchanged.
    QTest::newRow("raw non-numeric code")
        << QJsonObject{{"kind", "raw"}, {"body", R"({"code":"abc","message":"m"})"}} << 200 << true
        << QJsonValue("abc") << QJsonValue("m");
    // A top-level array counts as not a JSON object.
    QTest::newRow("raw top-level array") << QJsonObject{{"kind", "raw"}, {"body", "[1,2]"}} << 200 << false
                                         << QJsonValue() << QJsonValue();
    // A delay alone still gives the normal successful reply after 50 ms.
    QTest::newRow("delay answers normally") << QJsonObject{{"kind", "delay"}, {"delayMs", 50}} << 200 << true
                                            << QJsonValue(0) << QJsonValue("success");
}

void MockServerTest::faultKinds()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, httpStatus);
    QFETCH(bool, json);
    QFETCH(QJsonValue, code);
    QFETCH(QJsonValue, message);
    // Patterns are written without the leading slash; the fault has no "times", so it stays for
    // the rest of this test until init() clears it.
    fault.insert("path", "api/v1/users/heartbeat");
    addFault(fault);
    const Response r = authed("POST", "/api/v1/users/heartbeat");
    QCOMPARE(r.status, httpStatus);
    // Non-object bodies must still not be empty.
    QCOMPARE(r.isJsonObject(), json);
    if (json) {
        // QJsonValue comparison treats an absent member as Undefined, which the nocode and
        // error_nomessage rows rely on.
        QCOMPARE(r.json().value("code"), code);
        QCOMPARE(r.json().value("message"), message);
    } else {
        QVERIFY(!r.body.isEmpty());
    }
    // Other endpoints are untouched by a fault on one path.
    QCOMPARE(authed("GET", "/api/v1/vm/101/currentstatus").json().value("code").toInt(-1), 0);
}

void MockServerTest::faultedRequestDoesNotChangeState()
{
    // Each kind is used once ("times" 1) on a start of machine 101, and the machine must stay
    // stopped after each one.
    for (const char *kind : {"http401", "malformed", "error", "error_nomessage", "http", "login423"}) {
        addFault({{"path", "api/v1/vm/101/start"}, {"kind", kind}, {"times", 1}});
        const Response r = authed("POST", "/api/v1/vm/101/start");
        // Refusal is either a non-zero code or a body that is not a JSON object.
        QVERIFY2(r.json().value("code").toInt(-1) != 0 || !r.isJsonObject(), kind);
        QCOMPARE(machineInWorld(101).value("status").toString(), QStringLiteral("stopped"));
    }
    // A faulted login hands out no token: the following request with a fresh login proves the
    // fault on login is honoured before the credentials are looked at.
    addFault({{"path", "api/v1/auth/login"}, {"kind", "login423"}, {"times", 1}});
    // The first login is answered by the fault and has no token; the second finds the fault used
    // up and succeeds.
    QVERIFY(loginToken("alice", "pw-alice").isEmpty());
    QVERIFY(!loginToken("alice", "pw-alice").isEmpty());
}

void MockServerTest::nocodeKeepsPayload()
{
    addFault({{"path", "api/v1/auth/login"}, {"kind", "nocode"}, {"times", 1}});
    // call() is used directly, because loginToken drops the token whenever "code" is missing.
    const Response login = call("POST", "/api/v1/auth/login",
                                R"({"username":"alice","password":"pw-alice","client_type":"linux_client","login_server":"a.b:1"})");
    QVERIFY(!login.json().contains("code"));
    // The token is still in "data", so nocode changes only the code.
    QVERIFY(!login.json().value("data").toObject().value("token").toString().isEmpty());

    addFault({{"path", "api/v1/vm/101/start"}, {"kind", "nocode"}, {"times", 1}});
    QVERIFY(!authed("POST", "/api/v1/vm/101/start").json().contains("code"));
    // The start took effect despite the missing code.
    QCOMPARE(machineInWorld(101).value("status").toString(), QStringLiteral("running"));
}

void MockServerTest::faultTimesPrecedenceAndFilters()
{
    const QString status = "/api/v1/vm/101/currentstatus";
    // Maps HTTP failures to negative statuses, e.g. 401 gives -401, so they never collide with
    // JSON codes; a 200 without a code gives -1.
    auto codeOf = [this](const Response &r) { return r.status == 200 ? r.json().value("code").toInt(-1) : -r.status; };

    // "times" counts matching requests only.
    addFault({{"path", "api/v1/vm/101/currentstatus"}, {"kind", "error"}, {"code", 5}, {"times", 2}});
    // A request to another machine does not match, so it does not use up the fault's two times.
    QCOMPARE(codeOf(authed("GET", "/api/v1/vm/102/currentstatus")), 0);
    QCOMPARE(codeOf(authed("GET", status)), 5);
    QCOMPARE(codeOf(authed("GET", status)), 5);
    // The third matching request finds the fault used up.
    QCOMPARE(codeOf(authed("GET", status)), 0);
    // A used-up fault is removed, leaving exactly "[]".
    QVERIFY(call("GET", "/_mock/faults").body == "[]");

    // The newest matching fault wins; when it runs out the older one shows again.
    addFault({{"path", "*"}, {"kind", "error"}, {"code", 1}});
    addFault({{"path", "api/v1/vm/*/currentstatus"}, {"kind", "error"}, {"code", 2}, {"times", 1}});
    // The newer, narrower fault answers first; once its one use is gone the older "*" fault
    // answers again.
    QCOMPARE(codeOf(authed("GET", status)), 2);
    QCOMPARE(codeOf(authed("GET", status)), 1);
    QCOMPARE(codeOf(authed("POST", "/api/v1/users/heartbeat")), 1);
    // The health endpoint is faulted too, answering 200 with a JSON error body.
    QCOMPARE(call("GET", "/api/v1/auth/health").status, 200);  // a JSON error body instead of "ok"
    QVERIFY(call("GET", "/api/v1/auth/health").body != "ok");
    // Control endpoints are never faulted.
    QCOMPARE(call("GET", "/_mock/world").status, 200);
    // Clearing removes both faults, so the next request is normal.
    QCOMPARE(call("DELETE", "/_mock/faults").status, 200);
    QCOMPARE(codeOf(authed("GET", status)), 0);

    // A "*" inside a pattern stays within one segment; a method filter narrows the match.
    addFault({{"path", "/api/v1/vm/*"}, {"kind", "error"}, {"code", 3}});
    QCOMPARE(codeOf(authed("GET", status)), 0);
    // The method filter leaves the GET unmatched, while a POST with two segments after vm matches.
    addFault({{"path", "api/v1/vm/*/*"}, {"kind", "error"}, {"code", 4}, {"method", "POST"}});
    QCOMPARE(codeOf(authed("GET", status)), 0);
    QCOMPARE(codeOf(authed("POST", "/api/v1/vm/102/restart")), 4);
}

void MockServerTest::invalidFaultsAreRefused_data()
{
    // Each body must be refused with 400 and leave the fault list empty.
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("not JSON") << QByteArray("kind=http401");
    QTest::newRow("no path") << QByteArray(R"({"kind":"http401"})");
    QTest::newRow("unknown kind") << QByteArray(R"({"path":"*","kind":"explode"})");
    // times must be positive, an http fault needs a plausible status, and delayMs must not be
    // negative.
    QTest::newRow("zero times") << QByteArray(R"({"path":"*","kind":"http401","times":0})");
    QTest::newRow("bad status") << QByteArray(R"({"path":"*","kind":"http","status":42})");
    QTest::newRow("negative delay") << QByteArray(R"({"path":"*","kind":"delay","delayMs":-5})");
}

void MockServerTest::invalidFaultsAreRefused()
{
    QFETCH(QByteArray, body);
    const Response r = call("POST", "/_mock/fault", body);
    QCOMPARE(r.status, 400);
    // Control endpoints report refusals in an "error" member.
    QVERIFY(!r.json().value("error").toString().isEmpty());
    // init() emptied the list, so any stored fault would show here.
    QCOMPARE(call("GET", "/_mock/faults").body, QByteArray("[]"));
}

void MockServerTest::delayHoldsOnlyThatReply()
{
    constexpr int delayMs = 1500;
    // The fault holds back one currentstatus reply by 1.5 s.
    addFault({{"path", "api/v1/vm/101/currentstatus"}, {"kind", "delay"}, {"delayMs", delayMs}, {"times", 1}});
    // Sent directly, without call(), so the request stays pending while the test goes on.
    QNetworkRequest slowReq(QUrl(m_base + "/api/v1/vm/101/currentstatus"));
    slowReq.setSslConfiguration(m_tls);
    slowReq.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    QElapsedTimer timer;
    // Started before sending, so the elapsed time covers the whole delay.
    timer.start();
    QNetworkReply *slow = m_nam.get(slowReq);
    // Other requests are answered while the delayed one waits.
    const Response fast = authed("POST", "/api/v1/users/heartbeat");
    QCOMPARE(fast.json().value("code").toInt(-1), 0);
    QVERIFY(!slow->isFinished());
    QVERIFY(waitFor([slow] { return slow->isFinished(); }));
    // The slow reply took at least the full delay.
    QVERIFY(timer.elapsed() >= delayMs);
    QCOMPARE(slow->error(), QNetworkReply::NoError);
    // After the delay the reply is the normal one.
    QCOMPARE(QJsonDocument::fromJson(slow->readAll()).object().value("data").toObject().value("status").toString(),
             QStringLiteral("stopped"));
    slow->deleteLater();

    // A delay given to another kind holds that fault's reply back.
    addFault({{"path", "api/v1/users/heartbeat"}, {"kind", "http401"}, {"delayMs", 300}, {"times", 1}});
    // delayMs also works on an http401 fault: the 401 arrives after at least 300 ms.
    const Response late401 = authed("POST", "/api/v1/users/heartbeat");
    QCOMPARE(late401.status, 401);
    QVERIFY(late401.elapsedMs >= 300);
}

void MockServerTest::abandonedDelayedReplyStillChangesState()
{
    // The server holds the reply for 3 s, well past the client's 300 ms transfer timeout.
    addFault({{"path", "api/v1/vm/101/start"}, {"kind", "delay"}, {"delayMs", 3000}, {"times", 1}});
    const Response aborted = call("POST", "/api/v1/vm/101/start", {}, {{"Authorization", "Bearer " + m_token.toUtf8()}},
                                  300);
    // Qt gave up on the transfer itself, which reports OperationCanceledError, not call()'s
    // TimeoutError.
    QCOMPARE(aborted.error, QNetworkReply::OperationCanceledError);
    // The server did the work although the client gave up waiting.
    QCOMPARE(machineInWorld(101).value("status").toString(), QStringLiteral("running"));
    // The held-back reply finds its client gone; the server carries on.
    QTest::qWait(3500);
    // Waiting past the 3 s delay makes the server send into a closed connection; it must still be
    // running afterwards.
    QCOMPARE(m_server->state(), QProcess::Running);
    // The start took effect, so a second start is refused with code 409.
    QCOMPARE(authed("POST", "/api/v1/vm/101/start").json().value("code").toInt(), 409);
}

void MockServerTest::recordsEveryApiRequest()
{
    // Changes Alice's password for this test only; init() reposts kWorld before the next test.
    const QByteArray putBody = R"({"username":"Alice","newPassword":" spaced "})";
    QVERIFY(authed("PUT", "/api/v1/users/password", putBody).status == 200);
    // Carries a query string with an escape and a custom header; both must be recorded as sent.
    QVERIFY(call("GET", "/api/v1/auth/health?probe=1&x=%20y", {}, {{"X-Custom-Header", "Value"}}).status == 200);
    QVERIFY(call("GET", "/api/v1/nothing/here").status == 404);
    addFault({{"path", "api/v1/users/heartbeat"}, {"kind", "malformed"}, {"times", 1}});
    QVERIFY(authed("POST", "/api/v1/users/heartbeat").status == 200);
    // A control request, which must not appear in the log.
    QVERIFY(call("GET", "/_mock/world").status == 200);

    const QJsonArray recorded = QJsonDocument::fromJson(call("GET", "/_mock/requests").body).array();
    // Five requests were sent; the control GET is left out and the faulted heartbeat is kept,
    // giving four.
    QCOMPARE(recorded.size(), 4);  // control requests are not recorded, faulted ones are

    const QJsonObject put = recorded[0].toObject();
    QCOMPARE(put.value("method").toString(), QStringLiteral("PUT"));
    QCOMPARE(put.value("path").toString(), QStringLiteral("/api/v1/users/password"));
    QCOMPARE(put.value("query").toString(), QString());
    QCOMPARE(put.value("body").toString(), QString::fromUtf8(putBody));
    const QJsonObject putHeaders = put.value("headers").toObject();
    // Header names are recorded in lower case; the original spelling is not kept as a separate
    // key.
    QCOMPARE(putHeaders.value("authorization").toString(), "Bearer " + m_token);
    QVERIFY(!putHeaders.contains("Authorization"));

    const QJsonObject health = recorded[1].toObject();
    QCOMPARE(health.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(health.value("path").toString(), QStringLiteral("/api/v1/auth/health"));
    // The query is recorded raw: "%20" is not decoded.
    QCOMPARE(health.value("query").toString(), QStringLiteral("probe=1&x=%20y"));
    QCOMPARE(health.value("headers").toObject().value("x-custom-header").toString(), QStringLiteral("Value"));
    QVERIFY(!health.value("headers").toObject().contains("authorization"));
    // A request without a body records an empty string.
    QCOMPARE(health.value("body").toString(), QString());

    QCOMPARE(recorded[2].toObject().value("path").toString(), QStringLiteral("/api/v1/nothing/here"));
    QCOMPARE(recorded[3].toObject().value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(recorded[3].toObject().value("path").toString(), QStringLiteral("/api/v1/users/heartbeat"));

    // Clearing empties the log to exactly "[]".
    QCOMPARE(call("DELETE", "/_mock/requests").status, 200);
    QCOMPARE(call("GET", "/_mock/requests").body, QByteArray("[]"));
}

void MockServerTest::worldCanBeReplaced()
{
    // Qt JSON values are copies, so each edited level must be written back: machines into alice,
    // alice into users, users into world.
    QJsonObject world = call("GET", "/_mock/world").json();
    QJsonArray users = world.value("users").toArray();
    QJsonObject alice = users[0].toObject();
    QJsonArray machines = alice.value("machines").toArray();
    // Index 1 is machine 102 in kWorld's order.
    machines.removeAt(1);  // machine 102 goes away
    alice.insert("machines", machines);
    users[0] = alice;
    world.insert("users", users);
    QCOMPARE(call("POST", "/_mock/world", QJsonDocument(world).toJson()).status, 200);

    // The existing token still works and the list no longer has the machine.
    const QJsonArray vms = authed("GET", "/api/v1/users/Alice/vms").json().value("data").toArray();
    // Two machines remain: 101 as a number and 103 as the string from listVmid.
    QCOMPARE(vms.size(), 2);
    QCOMPARE(vms[0].toObject().value("vmid").toInt(), 101);
    QCOMPARE(vms[1].toObject().value("vmid").toString(), QStringLiteral("103"));
    QCOMPARE(authed("GET", "/api/v1/vm/102/currentstatus").json().value("code").toInt(), 404);
    // Binary templates survive the round trip.
    QCOMPARE(authed("GET", "/api/v1/vm/103/rdp").body, QByteArray::fromBase64("AAEC/f7/"));

    // An invalid world is refused and the current one kept.
    const Response bad = call("POST", "/_mock/world", R"({"users":[{"username":"x","password":"y","machines":[{"id":"vm-1"}]}]})");
    QCOMPARE(bad.status, 400);
    QVERIFY(bad.json().value("error").toString().contains("numeric"));
    // The refused world changed nothing: Alice still has two machines.
    QCOMPARE(authed("GET", "/api/v1/users/Alice/vms").json().value("data").toArray().size(), 2);

    // A user removed from the world loses their session.
    QCOMPARE(call("POST", "/_mock/world", R"({"users":[]})").status, 200);
    QCOMPARE(authed("POST", "/api/v1/users/heartbeat").status, 401);
}

void MockServerTest::startupRefusals_data()
{
    // Each row gives extra arguments and the world file content; every row must make the server
    // exit with code 2.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("world");
    // Binding to any address other than loopback is refused, as is a port above 65535.
    QTest::newRow("bind to all interfaces") << QStringList{"--bind", "0.0.0.0"} << QByteArray(kWorld);
    QTest::newRow("bind to a non-loopback address") << QStringList{"--bind", "10.1.2.3"} << QByteArray(kWorld);
    QTest::newRow("port out of range") << QStringList{"--port", "70000"} << QByteArray(kWorld);
    QTest::newRow("non-numeric machine id")
        << QStringList{} << QByteArray(R"({"users":[{"username":"a","password":"b","machines":[{"id":"vm-1"}]}]})");
    // Duplicate machine ids are refused at startup.
    QTest::newRow("duplicate machine id")
        << QStringList{}
        << QByteArray(R"({"users":[{"username":"a","password":"b","machines":[{"id":1},{"id":1}]}]})");
    QTest::newRow("world not JSON") << QStringList{} << QByteArray("users: []");
}

void MockServerTest::startupRefusals()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, world);
    // A world file of its own, so the shared world.json stays untouched.
    QTemporaryDir dir;
    QFile f(dir.filePath("w.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(world);
    f.close();
    QString url;
    auto proc = startServer(args, &url, f.fileName());
    // The process may already have exited while startServer waited for output; otherwise wait for
    // it here.
    QVERIFY(proc->state() == QProcess::NotRunning || proc->waitForFinished(kDeadlineMs));
    QCOMPARE(proc->exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc->exitCode(), 2);
    // No listening line was printed.
    QVERIFY(url.isEmpty());
    // A refusal must explain itself on stderr.
    QVERIFY(!proc->readAllStandardError().isEmpty());
}

void MockServerTest::terminatesCleanlyOnSigterm()
{
    QString url;
    // A second server alongside the shared one; the URL must differ, since the two listen on
    // different ports.
    auto proc = startServer({}, &url);
    QVERIFY(!url.isEmpty());
    QVERIFY(url != m_base);
    QNetworkAccessManager nam;
    // A separate manager for the other server.
    QCOMPARE(call("GET", "/api/v1/auth/health", {}, {}, 0, &nam, url).body, QByteArray("ok"));
    // The port it was given is the port it wants: a second server on it is refused.
    const QString port = url.section(':', -1);
    QString secondUrl;
    // Another server told to use the port already taken must exit with code 2 and print no
    // listening line.
    auto second = startServer({"--port", port}, &secondUrl);
    QVERIFY(second->state() == QProcess::NotRunning || second->waitForFinished(kDeadlineMs));
    QCOMPARE(second->exitCode(), 2);
    QVERIFY(secondUrl.isEmpty());

    ::kill(static_cast<pid_t>(proc->processId()), SIGTERM);
    // SIGTERM leads to a normal exit with code 0, not a crash exit.
    QVERIFY(proc->waitForFinished(kDeadlineMs));
    QCOMPARE(proc->exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc->exitCode(), 0);
}

void MockServerTest::exitsWithItsParent()
{
    // A shell starts the server and is then killed outright, as a crashing test would be.
    QProcess shell;
    // $0 to $3 are the arguments after the script: binary, world, certificate and key. The server
    // runs in the background, its pid is printed, and exec turns the shell into sleep, so killing
    // that process kills the server's parent outright.
    shell.start(QStringLiteral("sh"),
                {"-c", "\"$0\" --world \"$1\" --cert \"$2\" --key \"$3\" --exit-with-parent & echo pid=$!; exec sleep 120",
                 QStringLiteral(MOCK_SERVER_BIN), m_dir.filePath("world.json"), certPath("server.crt"),
                 certPath("server.key")});
    QVERIFY(shell.waitForStarted(kDeadlineMs));
    QByteArray out;
    // The server shares the shell's stdout, so its listening line arrives here after the pid line.
    QVERIFY(waitFor([&] {
        out += shell.readAllStandardOutput();
        return out.contains("listening on");
    }));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("pid=(\\d+)")).match(QString::fromUtf8(out));
    QVERIFY(m.hasMatch());
    // The /proc entry confirms that the printed pid exists.
    const QString stat = QStringLiteral("/proc/%1/stat").arg(m.captured(1));
    QVERIFY(QFile::exists(stat));
    const pid_t serverPid = m.captured(1).toInt();
    // Should the server outlive the shell (the behaviour under test failing), end it here.
    const auto cleanup = qScopeGuard([&] {
        if (readAll(QStringLiteral("/proc/%1/cmdline").arg(serverPid)).contains("mock-mgmt-server"))
            ::kill(serverPid, SIGKILL);
    });
    // SIGKILL on the shell, now sleep, gives it no chance to pass anything on to the server.
    shell.kill();
    QVERIFY(shell.waitForFinished(kDeadlineMs));
    // Gone, or at most a zombie waiting for a reaper.
    QVERIFY(waitFor([&] {
        // An empty read means the /proc entry is gone.
        const QByteArray s = readAll(stat);
        // The state letter follows the last ")" and one space, e.g. "4242 (mock-mgmt-server) Z 1
        // ..." gives "Z"; lastIndexOf copes with a command name that itself contains ")".
        return s.isEmpty() || s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
    }));
}

// A main with no GUI application object that runs every private slot above in order.
QTEST_GUILESS_MAIN(MockServerTest)
#include "mock_server_test.moc"
