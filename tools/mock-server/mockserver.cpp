/*
 * Emulates a VDI management API over HTTPS for tests. handleRequest parses each request into an
 * Incoming record, sends _mock/ control paths to handleControl, and records and answers the rest.
 * Faults registered through _mock/fault are matched newest first by path and method. A fault can
 * replace, strip or delay the reply from handleApi, and a limited fault expires after its set
 * number of uses. handleApi checks the path, then the bearer token issued by login, then the
 * method, before calling handlers that read and change the shared World. send writes each Reply as
 * a raw HTTP/1.1 response.
 */
#include "mockserver.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace mock {

namespace {

// Kinds accepted by addFault. "delay" and "nocode" are applied in handleRequest on top of the
// normal reply; faultReply builds the others.
const QStringList kFaultKinds = {
    "http401", "login423", "malformed", "nocode", "error", "error_nomessage", "http", "delay", "raw",
};

QByteArray toJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray toJson(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The HTTP status defaults to 200, so the code in the body and the HTTP status can differ. For
// example, envelope(409, ...) answers HTTP 200 with code 409. "data" is left out when undefined.
MockServer::Reply envelope(int code, const QString &message, const QJsonValue &data = QJsonValue::Undefined,
                           int httpStatus = 200)
{
    QJsonObject o{{"code", code}, {"message", message}};
    if (!data.isUndefined())
        o.insert("data", data);
    return {httpStatus, "application/json", toJson(o)};
}

MockServer::Reply controlReply(int status, const QJsonObject &o)
{
    return {status, "application/json", toJson(o)};
}

QString methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Unlisted statuses get a generic phrase, for example "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QString newToken()
{
    // Six 32-bit words from the system generator give 24 random bytes, or 48 hex characters.
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// "*" matches anything; otherwise "*" inside a path stands for one path segment (or part of it).
QRegularExpression compilePattern(QString path)
{
    if (path == "*")
        return QRegularExpression(QStringLiteral("^.*$"));
    // Patterns are compared with apiPath, which has no leading slash, so one is dropped here.
    if (path.startsWith('/'))
        path.remove(0, 1);
    QStringList pieces = path.split('*');
    for (QString &piece : pieces)
        piece = QRegularExpression::escape(piece);
    const QString re = pieces.join(QStringLiteral("[^/]*"));
    return QRegularExpression(QStringLiteral("^") + re + QStringLiteral("$"));
}

// The user segment is captured still percent-encoded; handleApi decodes it.
const QRegularExpression kVmListPath(QStringLiteral("^api/v1/users/([^/]+)/vms$"));
// The id may be empty; an empty or non-numeric id becomes "VM not found" in vmAction.
const QRegularExpression kVmPath(
    QStringLiteral("^api/v1/vm/([^/]*)/(currentstatus|hasmilestone|start|shutdown|restart|rollback|rdp|login)$"));

QString expectedVmMethod(const QString &action)
{
    static const QHash<QString, QString> methods = {
        {"currentstatus", "GET"}, {"hasmilestone", "GET"}, {"start", "POST"},  {"shutdown", "POST"},
        {"restart", "POST"},      {"rollback", "POST"},    {"rdp", "GET"},     {"login", "GET"},
    };
    return methods.value(action);
}

} // namespace

MockServer::MockServer(World world, QObject *parent)
    : QAbstractHttpServer(parent), m_world(std::move(world))
{
}

void MockServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // Not reached: handleRequest answers everything.
    send(socket, {404, "application/json", toJson(QJsonObject{{"code", 404}, {"message", "Not found"}})}, false);
}

bool MockServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Incoming in;
    in.method = methodName(request.method());
    // QtHttpServer resolves the request target against the Host header, so a target that
    // starts with "//" loses its first segment ("//api/v1/x" arrives as "/v1/x"). Either way
    // such a request misses every endpoint and shows up in the record with a path that is not
    // the expected one.
    const QUrl url = request.url();
    // The fully encoded path keeps percent escapes in the record and in apiPath matching.
    in.path = url.path(QUrl::FullyEncoded);
    in.apiPath = in.path.startsWith('/') ? in.path.mid(1) : in.path;
    in.query = url.query(QUrl::FullyEncoded);
    // Header names are lowercased and repeats are joined, so "X-A: 1" and "x-a: 2" become "1, 2"
    // under "x-a".
    for (const auto &[name, value] : request.headers()) {
        const QByteArray key = name.toLower();
        if (in.headers.contains(key))
            in.headers[key] += ", " + value;
        else
            in.headers.insert(key, value);
    }
    in.body = request.body();
    // Only a Connection value equal to "close", in any case, closes the socket after the reply.
    const bool closeAfter = in.headers.value("connection").toLower() == "close";

    // Control requests are never recorded and never meet faults, so even a "*" fault cannot block
    // the _mock endpoints.
    if (in.apiPath.startsWith(QStringLiteral("_mock/"))) {
        send(socket, handleControl(in), closeAfter);
        return true;
    }

    QJsonObject headersJson;
    for (auto it = in.headers.cbegin(); it != in.headers.cend(); ++it)
        headersJson.insert(QString::fromLatin1(it.key()), QString::fromLatin1(it.value()));
    m_requests.append(QJsonObject{
        {"method", in.method},
        {"path", in.path},
        {"query", in.query},
        {"headers", headersJson},
        {"body", QString::fromUtf8(in.body)},
    });

    Reply reply;
    int delayMs = 0;
    Fault *fault = matchFault(in);
    if (fault) {
        delayMs = fault->delayMs;
        // A "delay" fault waits 10000 ms unless the fault sets delayMs.
        if (fault->kind == "delay") {
            // The server does the work at once and is only slow to answer, so a client
            // that gives up still finds the state changed afterwards.
            reply = handleApi(in);
        } else if (fault->kind == "nocode") {
            // Replies whose body is not a JSON object, such as the plain-text health body or rdp
            // bytes, pass unchanged.
            reply = handleApi(in);
            const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
            if (doc.isObject()) {
                QJsonObject o = doc.object();
                o.remove("code");
                reply.body = toJson(o);
            }
        } else {
            // These kinds skip handleApi, so the World is left unchanged.
            reply = faultReply(*fault);
        }
        // A fault with remaining at or below zero never expires. With times 2, the first match
        // leaves 1 and the second reaches 0 and removes the fault.
        if (fault->remaining > 0 && --fault->remaining == 0) {
            const quint64 id = fault->id;
            // The fault is removed by its id, since `fault` points into the list being changed.
            m_faults.removeIf([id](const Fault &f) { return f.id == id; });
        }
    } else {
        reply = handleApi(in);
    }

    // delayMs comes from any fault kind, so an "error" fault with delayMs 500 also answers late.
    if (delayMs <= 0) {
        send(socket, reply, closeAfter);
        return true;
    }
    // The reply is copied into the timer. The QPointer is null if the socket was deleted during
    // the wait, and a disconnected socket is skipped.
    QTimer::singleShot(delayMs, this, [this, guard = QPointer<QTcpSocket>(socket), reply, closeAfter] {
        if (guard && guard->state() == QAbstractSocket::ConnectedState)
            send(guard, reply, closeAfter);
    });
    return true;
}

void MockServer::send(QTcpSocket *socket, const Reply &reply, bool closeAfter)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        head += "Content-Type: " + reply.contentType + "\r\n";
    // Content-Length lets a keep-alive client find the end of the body.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (closeAfter)
        head += "Connection: close\r\n";
    head += "\r\n";
    socket->write(head + reply.body);
    if (closeAfter)
        socket->disconnectFromHost();
}

MockServer::Fault *MockServer::matchFault(const Incoming &in)
{
    // Reverse order makes the newest fault win, so it shadows older ones on the same path until it
    // expires or is cleared.
    for (auto it = m_faults.rbegin(); it != m_faults.rend(); ++it) {
        // An empty method matches any method; otherwise the comparison ignores case.
        if (!it->method.isEmpty() && it->method.compare(in.method, Qt::CaseInsensitive) != 0)
            continue;
        if (it->pattern.match(in.apiPath).hasMatch())
            return &*it;
    }
    return nullptr;
}

MockServer::Reply MockServer::faultReply(const Fault &f) const
{
    if (f.kind == "http401")
        return envelope(401, "Unauthorized", QJsonValue::Undefined, 401);
    if (f.kind == "login423")
        return envelope(423, "Account locked", QJsonValue::Undefined, 423);
    // An HTTP 200 reply whose body is not valid JSON.
    if (f.kind == "malformed")
        return {200, "application/json", "{\"code\": 0, \"data\": [truncated"};
    if (f.kind == "error") {
        QJsonObject o{{"code", f.code}, {"message", f.hasMessage ? f.message : QStringLiteral("Mock error")}};
        return {200, "application/json", toJson(o)};
    }
    if (f.kind == "error_nomessage")
        return {200, "application/json", toJson(QJsonObject{{"code", f.code}})};
    if (f.kind == "http") {
        // The status is used both as the HTTP status and as the body's code; it defaults to 500.
        QJsonObject o{{"code", f.status}, {"message", f.hasMessage ? f.message : QStringLiteral("HTTP error")}};
        return {f.status, "application/json", toJson(o)};
    }
    // raw
    return {f.status, f.contentType, f.body};
}

MockServer::Reply MockServer::addFault(const QByteArray &body)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    if (!doc.isObject())
        return controlReply(400, {{"error", "body must be a JSON object"}});
    const QJsonObject o = doc.object();
    Fault f;
    f.path = o.value("path").toString();
    f.kind = o.value("kind").toString();
    if (f.path.isEmpty())
        return controlReply(400, {{"error", "\"path\" is required"}});
    if (!kFaultKinds.contains(f.kind))
        return controlReply(400, {{"error", "unknown \"kind\"; one of: " + kFaultKinds.join(", ")}});
    f.pattern = compilePattern(f.path);
    f.method = o.value("method").toString();
    // "times" is optional; 0, a negative value or a non-number gives 400.
    if (o.contains("times")) {
        const int times = o.value("times").toInt(0);
        if (times < 1)
            return controlReply(400, {{"error", "\"times\" must be a positive integer"}});
        f.remaining = times;
    }
    // The status is checked to be in 100–599 even for kinds that do not use it.
    f.status = o.value("status").toInt(f.kind == "raw" ? 200 : 500);
    if (f.status < 100 || f.status > 599)
        return controlReply(400, {{"error", "\"status\" must be an HTTP status"}});
    f.code = o.value("code").toInt(500);
    // hasMessage keeps an explicit empty message apart from no message, which gets a default text.
    f.hasMessage = o.contains("message");
    f.message = o.value("message").toString();
    f.delayMs = o.value("delayMs").toInt(f.kind == "delay" ? 10000 : 0);
    if (f.delayMs < 0)
        return controlReply(400, {{"error", "\"delayMs\" must not be negative"}});
    f.body = o.value("body").toString().toUtf8();
    f.contentType = o.value("contentType").toString(QStringLiteral("application/json")).toUtf8();
    // Ids keep rising across adds; clearing the faults does not reset the counter.
    f.id = m_nextFaultId++;
    m_faults.append(f);
    return controlReply(200, {{"ok", true}, {"id", static_cast<qint64>(f.id)}});
}

MockServer::Reply MockServer::handleControl(const Incoming &in)
{
    // For "_mock/faults", `what` is "faults".
    const QString what = in.apiPath.mid(QStringLiteral("_mock/").size());
    if (what == "fault" && in.method == "POST")
        return addFault(in.body);
    if (what == "faults" && in.method == "DELETE") {
        m_faults.clear();
        return controlReply(200, {{"ok", true}});
    }
    if (what == "faults" && in.method == "GET") {
        QJsonArray list;
        for (const Fault &f : m_faults)
            list.append(QJsonObject{{"id", static_cast<qint64>(f.id)}, {"path", f.path}, {"kind", f.kind},
                                    {"remaining", f.remaining}});
        return {200, "application/json", toJson(list)};
    }
    if (what == "requests" && in.method == "GET")
        return {200, "application/json", toJson(m_requests)};
    if (what == "requests" && in.method == "DELETE") {
        m_requests = QJsonArray();
        return controlReply(200, {{"ok", true}});
    }
    if (what == "world" && in.method == "GET")
        return {200, "application/json", toJson(m_world.toJson())};
    if (what == "world" && (in.method == "POST" || in.method == "PUT")) {
        const QJsonDocument doc = QJsonDocument::fromJson(in.body);
        World replacement;
        QString error;
        // If the body is not an object, or parseWorld gives no error text, a generic message is
        // returned; the old world stays in place.
        if (!doc.isObject() || !parseWorld(doc.object(), &replacement, &error))
            return controlReply(400, {{"error", error.isEmpty() ? QStringLiteral("body must be a JSON object") : error}});
        // Tokens stay valid for users that still exist; a removed user's token is refused.
        m_world = replacement;
        return controlReply(200, {{"ok", true}});
    }
    // Any other path, or a known path with the wrong method, gets 404.
    return controlReply(404, {{"error", "unknown control endpoint"}});
}

User *MockServer::authorisedUser(const Incoming &in)
{
    const QByteArray auth = in.headers.value("authorization");
    static const QByteArray prefix = "Bearer ";
    // Only the exact "Bearer " prefix, case-sensitive, is accepted.
    if (!auth.startsWith(prefix))
        return nullptr;
    const QString token = QString::fromUtf8(auth.mid(prefix.size()));
    const auto it = m_tokens.constFind(token);
    // An empty token is refused. The token maps to a user name that is looked up in the current
    // world, so the result is null if that user was removed.
    if (token.isEmpty() || it == m_tokens.cend())
        return nullptr;
    return m_world.findUser(it.value());
}

MockServer::Reply MockServer::handleApi(const Incoming &in)
{
    const QString &p = in.apiPath;
    const Reply unauthorised = envelope(401, "Unauthorized", QJsonValue::Undefined, 401);
    const Reply wrongMethod = envelope(405, "Method not allowed", QJsonValue::Undefined, 405);

    // Health and login need no token.
    if (p == "api/v1/auth/health") {
        if (in.method != "GET")
            return wrongMethod;
        return {200, "text/plain; charset=utf-8", m_world.healthBody};
    }
    if (p == "api/v1/auth/login") {
        if (in.method != "POST")
            return wrongMethod;
        return login(in);
    }
    const QRegularExpressionMatch listMatch = kVmListPath.match(p);
    const QRegularExpressionMatch vmMatch = kVmPath.match(p);
    // Unknown paths get 404 before any token check. Known paths check the token before the method,
    // so a wrong method without a token gets 401.
    const bool known = p == "api/v1/users/password" || p == "api/v1/users/heartbeat" || listMatch.hasMatch()
        || vmMatch.hasMatch();
    if (!known)
        return envelope(404, "Not found", QJsonValue::Undefined, 404);

    User *user = authorisedUser(in);
    if (!user)
        return unauthorised;

    if (p == "api/v1/users/password") {
        if (in.method != "PUT")
            return wrongMethod;
        return changePassword(*user, in);
    }
    if (p == "api/v1/users/heartbeat") {
        if (in.method != "POST")
            return wrongMethod;
        return envelope(0, "success");
    }
    if (listMatch.hasMatch()) {
        if (in.method != "GET")
            return wrongMethod;
        // The captured name is decoded, so "a%40b" is compared as "a@b".
        return vmList(*user, QUrl::fromPercentEncoding(listMatch.captured(1).toUtf8()));
    }
    const QString action = vmMatch.captured(2);
    if (in.method != expectedVmMethod(action))
        return wrongMethod;
    return vmAction(*user, vmMatch.captured(1), action);
}

MockServer::Reply MockServer::login(const Incoming &in)
{
    const QJsonDocument doc = QJsonDocument::fromJson(in.body);
    if (!doc.isObject())
        return envelope(400, "Bad request: body must be a JSON object", QJsonValue::Undefined, 400);
    const QJsonObject o = doc.object();
    // All four fields must be strings, though login_server's value is not otherwise used.
    for (const char *field : {"username", "password", "client_type", "login_server"}) {
        if (!o.value(QLatin1String(field)).isString())
            return envelope(400, QStringLiteral("Bad request: \"%1\" missing").arg(QLatin1String(field)),
                            QJsonValue::Undefined, 400);
    }
    if (o.value("client_type").toString() != "linux_client")
        return envelope(400, "Bad request: unknown client type", QJsonValue::Undefined, 400);

    User *user = m_world.findUser(o.value("username").toString());
    // A locked account is reported as such whatever password was given.
    if (user && user->locked)
        return envelope(423, "Account locked", QJsonValue::Undefined, 423);
    if (!user || user->password != o.value("password").toString())
        return envelope(401, "Invalid username or password");

    // Each login adds a new token; earlier tokens for the user stay in m_tokens.
    const QString token = newToken();
    m_tokens.insert(token, user->username);
    // The returned name is effectiveReplyName, the same name that vmList and changePassword
    // compare against.
    return envelope(0, "success", QJsonObject{{"token", token}, {"username", user->effectiveReplyName()}});
}

MockServer::Reply MockServer::vmList(User &user, const QString &pathUser)
{
    if (pathUser != user.effectiveReplyName())
        return envelope(403, "Forbidden", QJsonValue::Undefined, 403);
    QJsonArray list;
    for (const Machine &m : user.machines) {
        list.append(QJsonObject{
            {"vmid", m.listVmid.isUndefined() ? QJsonValue(m.id) : m.listVmid},
            {"vm_name", m.name},
        });
    }
    return envelope(0, "success", list);
}

MockServer::Reply MockServer::vmAction(User &user, const QString &vmIdText, const QString &action)
{
    bool ok = false;
    // Non-numeric text leaves ok false, giving "VM not found".
    const qint64 id = vmIdText.toLongLong(&ok);
    User *owner = nullptr;
    Machine *m = ok ? m_world.findMachine(id, &owner) : nullptr;
    // Another user's machine is indistinguishable from a missing one.
    if (!m || owner != &user)
        return envelope(404, "VM not found");

    if (action == "currentstatus")
        return envelope(0, "success", QJsonObject{{"status", m->status}});
    if (action == "hasmilestone")
        return m->hasSnapshot ? envelope(0, "success") : envelope(1, "No snapshot");
    if (action == "start") {
        // Starting a running VM gives code 409 inside an HTTP 200 reply.
        if (m->status == "running")
            return envelope(409, "VM is already running");
        m->status = "running";
        return envelope(0, "success");
    }
    if (action == "shutdown") {
        if (m->status == "stopped")
            return envelope(409, "VM is already stopped");
        m->status = "stopped";
        return envelope(0, "success");
    }
    if (action == "restart") {
        // Restart does not check the current status.
        m->status = "running";
        return envelope(0, "success");
    }
    if (action == "rollback") {
        // Rollback needs a snapshot and leaves the VM stopped.
        if (!m->hasSnapshot)
            return envelope(1, "No snapshot");
        m->status = "stopped";
        return envelope(0, "success");
    }
    if (action == "rdp")
        return {200, "application/octet-stream", m->templateBytes};
    // login: the launch command
    return envelope(0, "success", QJsonObject{{"command", m->command}});
}

MockServer::Reply MockServer::changePassword(User &user, const Incoming &in)
{
    const QJsonDocument doc = QJsonDocument::fromJson(in.body);
    if (!doc.isObject())
        return envelope(400, "Bad request: body must be a JSON object");
    const QJsonObject o = doc.object();
    if (!o.value("username").isString() || !o.value("newPassword").isString())
        return envelope(400, "Bad request: \"username\" and \"newPassword\" are required");
    // The name must match effectiveReplyName, not necessarily the login name.
    if (o.value("username").toString() != user.effectiveReplyName())
        return envelope(403, "Cannot change another user's password");
    const QString newPassword = o.value("newPassword").toString();
    if (newPassword.isEmpty())
        return envelope(400, "New password cannot be empty");
    // Kept exactly as sent, surrounding spaces included.
    user.password = newPassword;
    return envelope(0, "success");
}

} // namespace mock
