/*
 * Lets a logged-in user change their password, and keeps the session alive with periodic
 * heartbeats. onChangePasswordClicked runs a modal two-field dialog, checks what was typed and
 * sends a PUT. Its finished signal lands in onChangePasswordReply, which sorts the reply with
 * vdi::classifyReply and tells the user the outcome. startHeartbeat owns one repeating timer that
 * calls sendHeartbeat, and stopHeartbeat deletes that timer. Heartbeat replies only ever reach the
 * log. Both paths share authToken and networkManager, and neither sends anything while authToken
 * is empty.
 */
#include "loginwindow.h"

#include "protocol.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

namespace {
// Heartbeat period of 15000 ms: one ping every 15 seconds while the timer runs.
constexpr int kHeartbeatIntervalMs = 15000;
}

// ---------------------------------------------------------------------------------------------
// Password change

void LoginWindow::onChangePasswordClicked()
{
    // Both values are needed: the token authorises the request and the username goes into its
    // body.
    if (authToken.isEmpty() || loggedInUsername.isEmpty()) {
        showWarning(translate(QStringLiteral("alert_title")), translate(QStringLiteral("please_login_first")));
        return;
    }

    // The dialog lives on the stack and runs through exec(), so this method blocks in a local
    // event loop until the dialog closes. The dialog and all its child widgets are destroyed on
    // return.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("changePasswordDialog"));
    dialog.setModal(true);
    dialog.setWindowTitle(translate(QStringLiteral("change_password")));
    dialog.setFixedSize(400, 200);

    // Every widget is parented to the dialog, so the line edits can still be read after exec()
    // returns.
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(translate(QStringLiteral("enter_new_password")), &dialog));
    auto* firstEdit = new QLineEdit(&dialog);
    firstEdit->setObjectName(QStringLiteral("newPassword"));
    firstEdit->setEchoMode(QLineEdit::Password);
    layout->addWidget(firstEdit);
    layout->addWidget(new QLabel(translate(QStringLiteral("enter_new_password_again")), &dialog));
    auto* secondEdit = new QLineEdit(&dialog);
    secondEdit->setObjectName(QStringLiteral("newPasswordAgain"));
    secondEdit->setEchoMode(QLineEdit::Password);
    layout->addWidget(secondEdit);

    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* confirmButton = new QPushButton(translate(QStringLiteral("confirm")), &dialog);
    confirmButton->setObjectName(QStringLiteral("confirmButton"));
    auto* cancelButton = new QPushButton(translate(QStringLiteral("cancel")), &dialog);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(confirmButton);
    row->addWidget(cancelButton);
    layout->addLayout(row);
    connect(confirmButton, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, &dialog, &QDialog::reject);

    if (dialog.exec() != QDialog::Accepted)
        return;

    // Taken exactly as typed: leading and trailing spaces are part of the new password.
    const QString newPassword = firstEdit->text();
    const QString repeated = secondEdit->text();
    // Emptiness is checked before the match, so two empty fields report the empty-password
    // message.
    if (newPassword.isEmpty()) {
        showWarning(translate(QStringLiteral("alert_title")), translate(QStringLiteral("password_cannot_be_empty")));
        return;
    }
    if (newPassword != repeated) {
        showWarning(translate(QStringLiteral("alert_title")), translate(QStringLiteral("passwords_do_not_match")));
        return;
    }

    // The body is compact JSON with username and newPassword. The two true arguments are withAuth
    // and withJsonType, as the launch handlers annotate their makeRequest calls.
    QJsonObject body;
    body.insert(QStringLiteral("username"), loggedInUsername);
    body.insert(QStringLiteral("newPassword"), newPassword);
    QNetworkReply* reply = networkManager->put(makeRequest(QStringLiteral("api/v1/users/password"), true, true),
                                               QJsonDocument(body).toJson(QJsonDocument::Compact));
    // Using this as the context object drops the connection if the window is destroyed first.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onChangePasswordReply(reply); });
}

void LoginWindow::onChangePasswordReply(QNetworkReply* reply)
{
    // deleteLater defers deletion to the event loop, so reply can still be read and queried for
    // its error below.
    reply->deleteLater();
    const vdi::ClassifiedReply result = vdi::classifyReply(reply, reply->readAll());
    const QString failedTitle = translate(QStringLiteral("change_password_failed"));
    // Refusal is the only case that breaks out of the switch. Every other kind is fully handled
    // inside it.
    switch (result.kind) {
    case vdi::ReplyKind::TokenExpired:
        handleTokenExpired();
        return;
    case vdi::ReplyKind::TransportFailure:
        qWarning() << "onChangePasswordReply: error =" << reply->error() << reply->errorString();
        showWarning(failedTitle, translate(QStringLiteral("network_error_try_again")));
        return;
    case vdi::ReplyKind::Malformed:
        qWarning() << "onChangePasswordReply: invalid JSON response";
        showWarning(failedTitle, translate(QStringLiteral("server_response_error")));
        return;
    case vdi::ReplyKind::Success:
        qInfo() << "onChangePasswordReply: password changed";
        QMessageBox::information(this, translate(QStringLiteral("change_password_success")),
                                 translate(QStringLiteral("change_password_success")));
        return;
    case vdi::ReplyKind::Refusal:
        break;
    }
    qWarning() << "onChangePasswordReply: refused, code =" << result.code;
    // A refusal shows the server's message when the envelope has one. Otherwise the failure title
    // is repeated as the message.
    if (result.envelope.contains(QStringLiteral("message")))
        showWarning(failedTitle, result.envelope.value(QStringLiteral("message")).toString());
    else
        showWarning(failedTitle, failedTitle);
}

// ---------------------------------------------------------------------------------------------
// Heartbeat

void LoginWindow::startHeartbeat()
{
    // A second start replaces the old timer instead of running two, so heartbeats never double up.
    if (heartbeatTimer)
        stopHeartbeat();
    heartbeatTimer = new QTimer(this);
    connect(heartbeatTimer, &QTimer::timeout, this, &LoginWindow::sendHeartbeat);
    heartbeatTimer->start(kHeartbeatIntervalMs);
    // The first heartbeat goes out at once instead of 15 seconds after start.
    sendHeartbeat();
}

void LoginWindow::stopHeartbeat()
{
    if (!heartbeatTimer)
        return;
    heartbeatTimer->stop();
    delete heartbeatTimer;
    heartbeatTimer = nullptr;
}

void LoginWindow::sendHeartbeat()
{
    // A tick while the token is empty sends nothing, but the timer keeps running until
    // stopHeartbeat.
    if (authToken.isEmpty())
        return;
    QNetworkReply* reply =
        networkManager->post(makeRequest(QStringLiteral("api/v1/users/heartbeat"), true, true), QByteArray());
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onHeartbeatReply(reply); });
}

void LoginWindow::onHeartbeatReply(QNetworkReply* reply)
{
    reply->deleteLater();
    // A failed heartbeat never logs the user out: the next list or action request will tell.
    const vdi::ClassifiedReply result =
        vdi::classifyReply(reply, reply->readAll(), {.testTokenExpiry = false, .testTransportFailure = true});
    switch (result.kind) {
    case vdi::ReplyKind::TransportFailure:
        qWarning() << "Heartbeat error:" << reply->errorString();
        return;
    case vdi::ReplyKind::Malformed:
        qWarning() << "Invalid heartbeat response";
        return;
    case vdi::ReplyKind::Success:
        qInfo() << "Heartbeat successful";
        return;
    // Covers refusals and any other kind. The logged message is empty when the envelope has none.
    default:
        qWarning() << "Heartbeat failed:" << result.envelope.value(QStringLiteral("message")).toString();
        return;
    }
}
