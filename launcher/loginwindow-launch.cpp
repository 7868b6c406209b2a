// Connecting to a machine: template download, launch command, and the zarn-client child.

#include "loginwindow.h"
#include "protocol.h"
#include "session-launch.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QProcessEnvironment>
#include <QtDebug>

void LoginWindow::onVmConnectClicked(const QString& vmId)
{
    qInfo().noquote() << "onVmConnectClicked: vmId =" << vmId;
    const QString path = QStringLiteral("/api/v1/vm/%1/rdp").arg(vmId);
    const QNetworkRequest request = makeRequest(path, /*withAuth=*/true, /*withJsonType=*/false);
    qInfo().noquote() << "onVmConnectClicked: url =" << request.url().toString();
    // No button is disabled: a second press simply starts a second launch, and the
    // later one replaces the earlier child.
    QNetworkReply* reply = networkManager->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, vmId] { onVmRdpFileReply(reply, vmId); });
}

void LoginWindow::showConnectFailed()
{
    showWarning(translate(QStringLiteral("connect")), translate(QStringLiteral("connect_failed")));
}

void LoginWindow::onVmRdpFileReply(QNetworkReply* reply, const QString& vmId)
{
    reply->deleteLater();
    // The template is raw bytes, not the envelope: only the reply-level outcomes apply.
    if (const std::optional<vdi::ReplyKind> failure = vdi::classifyTransport(reply)) {
        if (*failure == vdi::ReplyKind::TokenExpired) {
            handleTokenExpired();
            return;
        }
        qWarning().noquote() << "onVmRdpFileReply: error =" << int(reply->error()) << reply->errorString();
        showConnectFailed();
        return;
    }

    const QByteArray rdpData = reply->readAll();
    qInfo() << "onVmRdpFileReply: rdpData.size() =" << rdpData.size();
    if (!SessionLaunch::saveTemplate(SessionLaunch::templatePath(), rdpData)) {
        showConnectFailed();
        return;
    }

    const QString path = QStringLiteral("/api/v1/vm/%1/login").arg(vmId);
    const QNetworkRequest request = makeRequest(path, /*withAuth=*/true, /*withJsonType=*/true);
    qInfo().noquote() << "onVmRdpFileReply: login url =" << request.url().toString();
    QNetworkReply* next = networkManager->get(request);
    connect(next, &QNetworkReply::finished, this, [this, next, vmId] { onVmLoginReply(next, vmId); });
}

void LoginWindow::onVmLoginReply(QNetworkReply* reply, const QString& vmId)
{
    reply->deleteLater();
    qInfo().noquote() << "onVmLoginReply: vmId =" << vmId;
    const vdi::ClassifiedReply classified = vdi::classifyReply(reply, reply->readAll());
    switch (classified.kind) {
    case vdi::ReplyKind::TokenExpired:
        handleTokenExpired();
        return;
    case vdi::ReplyKind::TransportFailure:
        qWarning().noquote() << "onVmLoginReply: error =" << int(reply->error()) << reply->errorString();
        showConnectFailed();
        return;
    case vdi::ReplyKind::Malformed:
        qWarning() << "onVmLoginReply: invalid JSON response";
        showConnectFailed();
        return;
    case vdi::ReplyKind::Refusal:
    case vdi::ReplyKind::Success:
        break;
    }
    // The reply carries the session's credentials: only the masked form is ever logged.
    qInfo().noquote() << "onVmLoginReply: json ="
                      << QString::fromUtf8(QJsonDocument(SessionLaunch::maskReply(classified.envelope))
                                               .toJson(QJsonDocument::Compact));
    if (classified.kind != vdi::ReplyKind::Success) {
        qWarning() << "onVmLoginReply: code =" << classified.code;
        showConnectFailed();
        return;
    }

    const QString command = classified.envelope.value(QLatin1String("data")).toObject()
                                .value(QLatin1String("command")).toString();
    if (command.isEmpty()) {
        qWarning() << "onVmLoginReply: command is empty";
        showConnectFailed();
        return;
    }
    qInfo().noquote() << "onVmLoginReply: command =" << SessionLaunch::maskCommand(command);

    const QString binDirectory = SessionLaunch::findBinDirectory(QCoreApplication::applicationDirPath());
    const SessionLaunch::ArgumentContext context{
        .templatePath = SessionLaunch::templatePath(),
        .homeDirectory = QDir::homePath(),
        .environment = QProcessEnvironment::systemEnvironment(),
    };
    const std::optional<QStringList> arguments = SessionLaunch::buildClientArguments(command, context);
    if (!arguments) {
        qWarning() << "onVmLoginReply: command split is empty";
        showConnectFailed();
        return;
    }
    programPath = binDirectory + QStringLiteral("/zarn-client");
    // The client gets the session's credentials: never run one that someone else could
    // have put there. Checked before the running session is ended for it.
    if (!SessionLaunch::isTrustedProgram(programPath)) {
        qWarning().noquote() << "onVmLoginReply: refusing a client program others can change:" << programPath;
        showConnectFailed();
        return;
    }

    // At most one session client: the previous one ends before the next starts.
    if (rdpProcess != nullptr) {
        SessionLaunch::stopChild(rdpProcess);
        delete rdpProcess;
        rdpProcess = nullptr;
    }
    qInfo() << "onVmLoginReply: using /f fullscreen mode";

    rdpProcess = new QProcess(this);
    rdpProcess->setWorkingDirectory(binDirectory);
    connect(rdpProcess, &QProcess::finished, this, &LoginWindow::onRdpProcessFinished);
    connect(rdpProcess, &QProcess::errorOccurred, this, &LoginWindow::onRdpProcessErrorOccurred);
    rdpProcess->start(programPath, *arguments, QIODevice::ReadWrite);

    qInfo() << "onVmLoginReply: starting zarn-client process";
    qInfo().noquote() << "onVmLoginReply: programPath =" << programPath;
    qInfo() << "onVmLoginReply: arguments =" << SessionLaunch::maskArguments(*arguments);
    qInfo().noquote() << "onVmLoginReply: workingDirectory =" << binDirectory;

    if (!rdpProcess->waitForStarted(SessionLaunch::childStartTimeoutMs)) {
        qWarning() << "onVmLoginReply: failed to start process";
        qWarning() << "onVmLoginReply: error =" << rdpProcess->error();
        qWarning().noquote() << "onVmLoginReply: errorString =" << rdpProcess->errorString();
        // The failed process object stays until the next launch replaces it.
        showConnectFailed();
    }
}

void LoginWindow::onRdpProcessFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qInfo() << "onRdpProcessFinished: exitCode =" << exitCode;
    qInfo() << "onRdpProcessFinished: exitStatus =" << exitStatus;
    // The signal may come from a child that is being replaced; its output is read
    // from the object that sent it, which is rdpProcess until the replacement is done.
    auto* process = qobject_cast<QProcess*>(sender());
    if (process == nullptr)
        process = rdpProcess;
    if (process != nullptr) {
        qInfo().noquote() << "onRdpProcessFinished: stdout =" << QString::fromLocal8Bit(process->readAllStandardOutput());
        qInfo().noquote() << "onRdpProcessFinished: stderr =" << QString::fromLocal8Bit(process->readAllStandardError());
    }
}

void LoginWindow::onRdpProcessErrorOccurred(QProcess::ProcessError error)
{
    qWarning() << "onRdpProcessErrorOccurred: error =" << error;
    auto* process = qobject_cast<QProcess*>(sender());
    if (process == nullptr)
        process = rdpProcess;
    if (process != nullptr)
        qWarning().noquote() << "onRdpProcessErrorOccurred: errorString =" << process->errorString();
}
