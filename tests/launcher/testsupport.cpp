/*
 * Test helpers for the launcher. MockServerProcess launches the program named by MOCK_MGMT_SERVER
 * with a JSON world file and TLS files, waits for a ready line on stdout that reveals its port,
 * and then drives it through blocking HTTPS requests under /_mock/. Each control call depends on
 * the port learned by a successful start. ModalCatcher polls every 20 ms for the active modal
 * widget. It records and dismisses message boxes and hands other dialogs to an optional handler or
 * rejects them. LogCapture installs a Qt message handler that records each message under a mutex
 * and then forwards it to the handler it replaced.
 */
#include "testsupport.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTest>

// One network manager is created up front and reused by every control request.
MockServerProcess::MockServerProcess() : manager(std::make_unique<QNetworkAccessManager>()) {}

MockServerProcess::~MockServerProcess()
{
    stop();
}

bool MockServerProcess::start(const QJsonObject& world, QString* error)
{
    // Stopping first lets start be called again without leaving an earlier server running.
    stop();
    const QString program = qEnvironmentVariable("MOCK_MGMT_SERVER");
    const QString certDir = qEnvironmentVariable("VDI_TEST_CERT_DIR");
    if (program.isEmpty() || certDir.isEmpty()) {
        *error = QStringLiteral("MOCK_MGMT_SERVER and VDI_TEST_CERT_DIR must be set (run through run-with-keyring.sh)");
        return false;
    }
    const QString worldPath = dir.filePath(QStringLiteral("world.json"));
    QFile file(worldPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write the world file");
        return false;
    }
    file.write(QJsonDocument(world).toJson());
    file.close();

    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setReadChannel(QProcess::StandardOutput);
    // The listening port is not chosen here. It is read back from the server's ready line below.
    process->start(program, {QStringLiteral("--world"), worldPath, QStringLiteral("--cert"),
                             certDir + QStringLiteral("/server.crt"), QStringLiteral("--key"),
                             certDir + QStringLiteral("/server.key"), QStringLiteral("--port"), QStringLiteral("0")});
    if (!process->waitForStarted(30000)) {
        *error = QStringLiteral("mock server did not start: ") + process->errorString();
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("^mock-mgmt-server listening on https://127\\.0\\.0\\.1:(\\d+)$"));
    QByteArray output;
    const QDeadlineTimer deadline(30000);
    // Waits at most 200 ms per pass, so the deadline and the process state are rechecked often.
    // Lines that do not match are kept for the error message.
    while (!deadline.hasExpired()) {
        if (!process->canReadLine())
            process->waitForReadyRead(200);
        if (process->canReadLine()) {
            const QString line = QString::fromUtf8(process->readLine()).trimmed();
            const auto match = ready.match(line);
            if (match.hasMatch()) {
                listenPort = match.captured(1).toInt();
                return true;
            }
            output += line.toUtf8() + '\n';
        }
        // Leaves as soon as the process exits instead of waiting out the full 30 seconds.
        if (process->state() == QProcess::NotRunning)
            break;
    }
    *error = QStringLiteral("mock server did not report its port; stdout: ") + QString::fromUtf8(output)
           + QStringLiteral(" stderr: ") + QString::fromUtf8(process->readAllStandardError());
    stop();
    return false;
}

void MockServerProcess::stop()
{
    if (!process)
        return;
    // Asks the process to terminate and kills it only if it has not finished within 10 seconds.
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    process.reset();
    // After a stop, control calls target port 0 until start succeeds again.
    listenPort = 0;
}

bool MockServerProcess::control(const QByteArray& method, const QString& path, const QByteArray& body,
                                QByteArray* replyBody)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/_mock/%2").arg(listenPort).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setTransferTimeout(15000);
    QNetworkReply* reply = manager->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Entering the loop only when the reply is unfinished avoids waiting for a finished signal
    // that has already been sent.
    if (!reply->isFinished())
        loop.exec();
    // Any reply error counts as failure. The error text and body are logged, and replyBody is left
    // untouched.
    const bool ok = reply->error() == QNetworkReply::NoError;
    if (!ok)
        qWarning() << "MockServerProcess::control:" << method << path << reply->errorString() << reply->readAll();
    else if (replyBody)
        *replyBody = reply->readAll();
    reply->deleteLater();
    return ok;
}

bool MockServerProcess::addFault(const QJsonObject& fault)
{
    return control("POST", QStringLiteral("fault"), QJsonDocument(fault).toJson(QJsonDocument::Compact), nullptr);
}

bool MockServerProcess::clearFaults()
{
    return control("DELETE", QStringLiteral("faults"), {}, nullptr);
}

bool MockServerProcess::setWorld(const QJsonObject& world)
{
    return control("PUT", QStringLiteral("world"), QJsonDocument(world).toJson(QJsonDocument::Compact), nullptr);
}

QJsonObject MockServerProcess::world()
{
    QByteArray body;
    // Returns an empty object when the request fails or the body is not a JSON object.
    if (!control("GET", QStringLiteral("world"), {}, &body))
        return {};
    return QJsonDocument::fromJson(body).object();
}

QJsonArray MockServerProcess::requests()
{
    QByteArray body;
    if (!control("GET", QStringLiteral("requests"), {}, &body))
        return {};
    return QJsonDocument::fromJson(body).array();
}

bool MockServerProcess::clearRequests()
{
    return control("DELETE", QStringLiteral("requests"), {}, nullptr);
}

// Keeps recorded requests whose "path" ends with the suffix, e.g. "auth/login" matches
// "/api/v1/auth/login".
QList<QJsonObject> MockServerProcess::requestsTo(const QString& pathSuffix)
{
    QList<QJsonObject> result;
    for (const QJsonValue& value : requests()) {
        const QJsonObject request = value.toObject();
        if (request.value(QStringLiteral("path")).toString().endsWith(pathSuffix))
            result.append(request);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

ModalCatcher::ModalCatcher()
{
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, &ModalCatcher::poll);
    timer.start();
}

void ModalCatcher::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.append({box->windowTitle(), box->text(), box->icon()});
        // Clicks the default button if there is one, else the first button. A box without buttons
        // is rejected.
        if (QAbstractButton* button = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                                           : box->buttons().value(0))
            button->click();
        else
            box->reject();
        // At most one modal is handled per tick. A box opened by the click is caught on a later
        // tick.
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        if (dialogHandler) {
            // The handler is copied before the call, so the handler itself may reassign
            // dialogHandler while it runs.
            auto handler = dialogHandler;
            handler(dialog);
        } else {
            // Without a handler, every other dialog is rejected so that a test is not left blocked
            // on it.
            dialog->reject();
        }
    }
}

// ---------------------------------------------------------------------------------------------

namespace LogCapture {
namespace {
// The mutex guards captured for every read and write, since messages may be logged from any
// thread.
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        const QMutexLocker lock(&mutex);
        captured.append(message);
    }
    // Forwarding keeps the normal log output while messages are captured.
    if (previous)
        previous(type, context, message);
}
} // namespace

void install()
{
    previous = qInstallMessageHandler(handler);
}

void clear()
{
    const QMutexLocker lock(&mutex);
    captured.clear();
}

bool contains(const QString& fragment)
{
    const QMutexLocker lock(&mutex);
    for (const QString& line : captured) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

QStringList lines()
{
    const QMutexLocker lock(&mutex);
    // Returns a copy taken under the lock, so callers can iterate it while new messages keep
    // arriving.
    return captured;
}
} // namespace LogCapture
