/*
 * Builds the machine-list page and drives it from server replies: the list, each machine's status
 * and snapshot, and the power actions. After setupVmListUi builds the page once, each list reply
 * clears the old cards and creates one card per machine. Each card's badge and buttons are stored
 * in maps keyed by vm id. Each card then requests its status, whose reply sets the badge and asks
 * whether a snapshot exists, which shows or hides Restore. Accepted power actions set the expected
 * status and check the snapshot two minutes later.
 */
#include "loginwindow.h"

#include "protocol.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

namespace {

// Shared by the Back, Change password and Refresh buttons of the bottom bar.
const char* const kPageButtonStyle =
    "QPushButton { background-color: white; border: 2px solid #e1e8ed; border-radius: 8px; font-size: 14px;"
    " color: #4400ff; padding: 10px 20px; }"
    "QPushButton:hover { border-color: #3b82f6; background-color: #f0f9ff; }"
    "QPushButton:pressed { background-color: #e1e8ed; }"
    "QPushButton:disabled { background-color: #cbd5e1; color: #94a3b8; }";

// Applied to every action button on a machine card through makeButton.
const char* const kCardButtonStyle =
    "QPushButton { background-color: #93c5fd; border: none; border-radius: 6px; font-size: 15px; color: white;"
    " padding: 12px 24px; }"
    "QPushButton:hover { background-color: #60a5fa; }"
    "QPushButton:pressed { background-color: #1e40af; }"
    "QPushButton:disabled { background-color: #cbd5e1; color: #94a3b8; }";

// Time in ms the start request may run before the watchdog aborts it and re-enables the Start
// button.
constexpr int kStartWatchdogMs = 5000;
// Delay before the snapshot check after a power action: 120000 ms, or two minutes.
constexpr int kDelayedSnapshotCheckMs = 120000;

// A status badge: the translation key for its text and the colour used for both its text and its
// border.
struct Badge
{
    const char* key;
    const char* colour;
};

// Maps a server status to its badge. Any value other than running, stopped or paused, for example
// "suspended", gets status_unknown in red.
Badge badgeFor(const QString& status)
{
    if (status == QLatin1String("running"))
        return {"status_running", "#10b981"};
    if (status == QLatin1String("stopped"))
        return {"status_stopped", "#ef4444"};
    if (status == QLatin1String("paused"))
        return {"status_paused", "#f59e0b"};
    return {"status_unknown", "#dc3545"};
}

// Asks for the room the whole list needs, so the page looks the same as an unscrolled list while
// there is space, and scrolls only when the window is too small.
class VmListScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    // Reports the content's hint plus the frame and room for both scroll bars, so no bar appears
    // while the window has space. For example, with NoFrame (frame 0), 600x400 content and
    // 12-pixel bars, the hint is 612x412.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        // Before setWidget there is no content to measure, so the plain scroll-area hint applies.
        if (!widget())
            return QScrollArea::sizeHint();
        return widget()->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(),
                                            frame + horizontalScrollBar()->sizeHint().height());
    }
};

// Single-line JSON text, used only for log lines.
QString compactJson(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Must run before any list reply arrives, because the handlers dereference vmListContainer,
// vmListStatusLabel and the three bar buttons that are created here.
void LoginWindow::setupVmListUi(QWidget* page)
{
    page->setObjectName(QStringLiteral("vmPage"));
    // A plain QWidget paints a style-sheet background only with WA_StyledBackground set.
    page->setAttribute(Qt::WA_StyledBackground, true);
    page->setStyleSheet(QStringLiteral(
        "QWidget#vmPage { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #dbeafe, stop:1 #93c5fd); }"));

    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* card = new QWidget(page);
    card->setObjectName(QStringLiteral("vmCard"));
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setStyleSheet(QStringLiteral("QWidget#vmCard { background-color: #f5f7fa; border-radius: 12px; }"));
    // The card grows with the window only up to 800 pixels wide.
    card->setMaximumWidth(800);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setSpacing(25);
    cardLayout->setContentsMargins(40, 40, 40, 40);

    vmListTitleLabel = new QLabel(translate(QStringLiteral("vm_list_title")), card);
    vmListTitleLabel->setAlignment(Qt::AlignCenter);
    vmListTitleLabel->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold; color: #2c3e50;"));
    cardLayout->addWidget(vmListTitleLabel);

    // Holds the machine cards. Its layout is what updateVmListWidget empties and onVmListReply
    // fills.
    vmListContainer = new QWidget(card);
    vmListContainer->setObjectName(QStringLiteral("vmListContainer"));
    vmListContainer->setAttribute(Qt::WA_StyledBackground, true);
    vmListContainer->setStyleSheet(
        QStringLiteral("QWidget#vmListContainer { background-color: #f5f7fa; border-radius: 8px; }"));
    auto* containerLayout = new QVBoxLayout(vmListContainer);
    containerLayout->setSpacing(15);
    containerLayout->setContentsMargins(20, 20, 20, 20);
    // Cards stack from the top instead of spreading over the free height.
    containerLayout->setAlignment(Qt::AlignTop);
    // A long list (or a narrow window) scrolls instead of squeezing the cards below their readable size.
    auto* scroll = new VmListScrollArea(card);
    scroll->setObjectName(QStringLiteral("vmListScroll"));
    // The container follows the viewport's size, so the cards fill the width and scroll only
    // vertically when needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#vmListScroll { background: transparent; }"));
    scroll->setWidget(vmListContainer);
    cardLayout->addWidget(scroll);

    auto* buttonBar = new QWidget(card);
    buttonBar->setObjectName(QStringLiteral("vmButtonBar"));
    buttonBar->setAttribute(Qt::WA_StyledBackground, true);
    buttonBar->setStyleSheet(QStringLiteral("QWidget#vmButtonBar { background-color: #f5f7fa; border-radius: 8px; }"));
    auto* barLayout = new QVBoxLayout(buttonBar);
    barLayout->setSpacing(15);
    barLayout->setContentsMargins(20, 20, 20, 20);
    auto* row = new QHBoxLayout();
    row->setSpacing(15);
    backButton = new QPushButton(translate(QStringLiteral("back")), buttonBar);
    changePasswordButton = new QPushButton(translate(QStringLiteral("change_password")), buttonBar);
    refreshButton = new QPushButton(translate(QStringLiteral("refresh")), buttonBar);
    // An initializer list of the three fresh pointers, so each gets the same style.
    for (QPushButton* button : {backButton, changePasswordButton, refreshButton})
        button->setStyleSheet(QLatin1String(kPageButtonStyle));
    row->addWidget(backButton);
    row->addWidget(changePasswordButton);
    row->addStretch();
    row->addWidget(refreshButton);
    barLayout->addLayout(row);
    cardLayout->addWidget(buttonBar);

    // Hidden until a list request fails. It then shows the network or server error text.
    vmListStatusLabel = new QLabel(card);
    vmListStatusLabel->setAlignment(Qt::AlignCenter);
    vmListStatusLabel->setWordWrap(true);
    vmListStatusLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: #64748b; padding: 5px;"));
    vmListStatusLabel->hide();
    cardLayout->addWidget(vmListStatusLabel);

    // The card takes the width it may (up to its maximum) and stays centred.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Equal stretches on both sides centre the card horizontally. The stretches added around it in
    // outer centre it vertically.
    auto* centred = new QHBoxLayout();
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch();
    centred->addWidget(card, 1);
    centred->addStretch();
    outer->addStretch();
    outer->addLayout(centred);
    outer->addStretch();

    // Connected once here. The card buttons are connected per card in createVmItemWidget.
    connect(backButton, &QPushButton::clicked, this, &LoginWindow::onBackClicked);
    connect(changePasswordButton, &QPushButton::clicked, this, &LoginWindow::onChangePasswordClicked);
    connect(refreshButton, &QPushButton::clicked, this, &LoginWindow::onRefreshClicked);
}

// ---------------------------------------------------------------------------------------------
// List

void LoginWindow::onRefreshClicked()
{
    fetchVmList();
}

void LoginWindow::fetchVmList()
{
    // Nothing is sent before login or after the token has been cleared.
    if (authToken.isEmpty())
        return;
    // GET on api/v1/users/<loggedInUsername>/vms, with auth and no JSON content type.
    QNetworkReply* reply =
        networkManager->get(makeRequest(QStringLiteral("api/v1/users/") + loggedInUsername + QStringLiteral("/vms"),
                                        true, false));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onVmListReply(reply); });
}

void LoginWindow::onVmListReply(QNetworkReply* reply)
{
    reply->deleteLater();
    const vdi::ClassifiedReply result = vdi::classifyReply(reply, reply->readAll());

    // On any failure the old cards stay on screen and only the status label changes.
    switch (result.kind) {
    case vdi::ReplyKind::TokenExpired:
        handleTokenExpired();
        return;
    case vdi::ReplyKind::TransportFailure:
        qWarning() << "onVmListReply: error =" << reply->error() << reply->errorString();
        vmListStatusLabel->setText(translate(QStringLiteral("network_error")));
        vmListStatusLabel->show();
        return;
    case vdi::ReplyKind::Malformed:
    case vdi::ReplyKind::Refusal:
        qWarning() << "onVmListReply: server error, code =" << result.code;
        vmListStatusLabel->setText(translate(QStringLiteral("server_error")));
        vmListStatusLabel->show();
        return;
    case vdi::ReplyKind::Success:
        break;
    }

    // A missing or non-array data field gives an empty array, so the list ends up cleared with no
    // cards.
    const QJsonArray machines = result.envelope.value(QStringLiteral("data")).toArray();
    // Old cards go first, then the maps. New cards are inserted into the maps as they are built,
    // so the maps never mix old and new entries.
    updateVmListWidget();
    vmStatusLabels.clear();
    vmStartButtons.clear();
    vmConnectButtons.clear();
    vmRestoreButtons.clear();

    for (const QJsonValue& entry : machines) {
        const QJsonObject machine = entry.toObject();
        // A missing vmid becomes "0". If two entries share an id, the later card's widgets
        // overwrite the earlier ones in the maps.
        const QString vmId = QString::number(machine.value(QStringLiteral("vmid")).toInt(0));
        const QString name = machine.value(QStringLiteral("vm_name")).toString();
        vmListContainer->layout()->addWidget(createVmItemWidget(name, vmId, QString()));
        // One status request per machine, sent as its card is added. Replies come back in any
        // order and find their card by id.
        fetchVmStatus(vmId);
    }
    // The scroll area sizes itself from the list: tell its layout the list changed.
    if (QWidget* area = vmListContainer->parentWidget() ? vmListContainer->parentWidget()->parentWidget() : nullptr)
        area->updateGeometry();
}

void LoginWindow::updateVmListWidget()
{
    QLayout* layout = vmListContainer->layout();
    // takeAt(0) returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once so the old card does not linger on screen until the deferred deletion.
            widget->hide();
            widget->deleteLater();
        }
        // This deletes only the layout item. The widget itself goes through deleteLater.
        delete item;
    }
}

// Builds one card: a name label, a status badge and five action buttons. The badge, Start, Restore
// and Connect buttons are recorded under vmId for later replies.
QWidget* LoginWindow::createVmItemWidget(const QString& name, const QString& vmId, const QString& status)
{
    auto* card = new QFrame(vmListContainer);
    card->setObjectName(QStringLiteral("vmItem"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#vmItem { background-color: #f5f7fa; border: 2px solid #e1e8ed; border-radius: 8px; padding: 20px; }"));
    auto* layout = new QVBoxLayout(card);
    layout->setSpacing(15);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* firstRow = new QHBoxLayout();
    firstRow->setSpacing(15);
    auto* nameLabel = new QLabel(name, card);
    nameLabel->setObjectName(QStringLiteral("vmName"));
    nameLabel->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #1e40af;"
                                            " background-color: #dbeafe; padding: 8px 12px; border-radius: 6px;"));
    firstRow->addWidget(nameLabel);
    firstRow->addStretch();

    // A card is built before its status is known; that starting "Unknown" is grey, unlike the red of
    // an unknown value the server actually reported.
    QString badgeText = translate(QStringLiteral("status_unknown"));
    QString colour = QStringLiteral("#64748b");
    if (!status.isEmpty()) {
        const Badge badge = badgeFor(status);
        badgeText = translate(QString::fromLatin1(badge.key));
        colour = QString::fromLatin1(badge.colour);
    }
    auto* badgeLabel = new QLabel(badgeText, card);
    badgeLabel->setObjectName(QStringLiteral("vmStatus"));
    badgeLabel->setStyleSheet(QStringLiteral("font-size: 14px;font-weight: bold;color: ") + colour
                              + QStringLiteral(";padding: 8px 15px;background-color: white;border-radius: 6px;"
                                               "border: 2px solid ")
                              + colour + QStringLiteral(";"));
    firstRow->addWidget(badgeLabel);
    vmStatusLabels.insert(vmId, badgeLabel);
    layout->addLayout(firstRow);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(15);
    // Creates a styled button on the card, appends it to the button row and returns it.
    auto makeButton = [card, buttons](const QString& text, const char* objectName) {
        auto* button = new QPushButton(text, card);
        button->setObjectName(QString::fromLatin1(objectName));
        button->setStyleSheet(QLatin1String(kCardButtonStyle));
        buttons->addWidget(button);
        return button;
    };
    QPushButton* startButton = makeButton(translate(QStringLiteral("start")), "vmStart");
    QPushButton* stopButton = makeButton(translate(QStringLiteral("stop")), "vmStop");
    QPushButton* restartButton = makeButton(translate(QStringLiteral("restart")), "vmRestart");
    QPushButton* restoreButton = makeButton(translate(QStringLiteral("restore")), "vmRestore");
    QPushButton* connectButton = makeButton(translate(QStringLiteral("connect_vm")), "vmConnect");
    // Restore stays hidden until a snapshot reply says one exists.
    restoreButton->hide();
    layout->addLayout(buttons);

    // Stop and Restart are not recorded, so no reply ever disables or finds them.
    vmStartButtons.insert(vmId, startButton);
    vmRestoreButtons.insert(vmId, restoreButton);
    vmConnectButtons.insert(vmId, connectButton);

    // Each lambda copies vmId, so a click still names its machine after the list is refreshed.
    connect(startButton, &QPushButton::clicked, this, [this, vmId] { onVmStartClicked(vmId); });
    connect(stopButton, &QPushButton::clicked, this, [this, vmId] { onVmStopClicked(vmId); });
    connect(restartButton, &QPushButton::clicked, this, [this, vmId] { onVmRestartClicked(vmId); });
    connect(restoreButton, &QPushButton::clicked, this, [this, vmId] { onVmRestoreClicked(vmId); });
    connect(connectButton, &QPushButton::clicked, this, [this, vmId] { onVmConnectClicked(vmId); });
    return card;
}

// ---------------------------------------------------------------------------------------------
// Status and snapshot

void LoginWindow::fetchVmStatus(const QString& vmId)
{
    if (authToken.isEmpty())
        return;
    // GET on api/v1/vm/<vmId>/currentstatus.
    QNetworkReply* reply = networkManager->get(
        makeRequest(QStringLiteral("api/v1/vm/") + vmId + QStringLiteral("/currentstatus"), true, false));
    connect(reply, &QNetworkReply::finished, this, [this, reply, vmId] { onVmStatusReply(reply, vmId); });
}

void LoginWindow::onVmStatusReply(QNetworkReply* reply, const QString& vmId)
{
    reply->deleteLater();
    const vdi::ClassifiedReply result = vdi::classifyReply(reply, reply->readAll());
    if (result.kind == vdi::ReplyKind::TokenExpired) {
        handleTokenExpired();
        return;
    }
    // Any other failure leaves the badge as built, and no snapshot check follows.
    if (result.kind != vdi::ReplyKind::Success) {
        qInfo() << "onVmStatusReply: no status for vmId" << vmId;
        return;
    }
    const QString status =
        result.envelope.value(QStringLiteral("data")).toObject().value(QStringLiteral("status")).toString();
    // false means the snapshot check is sent at once.
    updateVmStatus(vmId, status, false);
}

// Sets the badge and then checks for a snapshot. If the card has gone in a refresh, the label
// lookup gives null and nothing happens, not even the snapshot check.
void LoginWindow::updateVmStatus(const QString& vmId, const QString& status, bool delaySnapshotCheck)
{
    QLabel* badgeLabel = vmStatusLabels.value(vmId);
    if (!badgeLabel)
        return;
    const Badge badge = badgeFor(status);
    const QString colour = QString::fromLatin1(badge.colour);
    badgeLabel->setText(translate(QString::fromLatin1(badge.key)));
    badgeLabel->setStyleSheet(QStringLiteral("font-size: 13px;color: ") + colour
                              + QStringLiteral(";padding: 5px 10px;background-color: white;border-radius: 6px;"
                                               "border: 1px solid ")
                              + colour + QStringLiteral(";"));

    // The delayed check waits 120000 ms. Its context object is this, so it is dropped if the
    // window is destroyed before it fires.
    if (delaySnapshotCheck)
        QTimer::singleShot(kDelayedSnapshotCheckMs, this, [this, vmId] { fetchVmSnapshot(vmId); });
    else
        fetchVmSnapshot(vmId);
}

void LoginWindow::fetchVmSnapshot(const QString& vmId)
{
    if (authToken.isEmpty())
        return;
    // GET on api/v1/vm/<vmId>/hasmilestone.
    QNetworkReply* reply = networkManager->get(
        makeRequest(QStringLiteral("api/v1/vm/") + vmId + QStringLiteral("/hasmilestone"), true, false));
    connect(reply, &QNetworkReply::finished, this, [this, reply, vmId] { onVmSnapshotReply(reply, vmId); });
}

void LoginWindow::onVmSnapshotReply(QNetworkReply* reply, const QString& vmId)
{
    reply->deleteLater();
    const vdi::ClassifiedReply result = vdi::classifyReply(reply, reply->readAll());
    if (result.kind == vdi::ReplyKind::TokenExpired) {
        handleTokenExpired();
        return;
    }
    // The token check comes first, so an expiry is handled even when the card no longer exists.
    QPushButton* restoreButton = vmRestoreButtons.value(vmId);
    if (!restoreButton)
        return;
    switch (result.kind) {
    case vdi::ReplyKind::TransportFailure:
        qInfo() << "onVmSnapshotReply: error =" << reply->error() << reply->errorString();
        restoreButton->hide();
        return;
    case vdi::ReplyKind::Malformed:
        qWarning() << "onVmSnapshotReply: invalid JSON response";
        restoreButton->hide();
        return;
    default:
        qInfo().noquote() << "onVmSnapshotReply: json =" << compactJson(result.envelope);
        // Success shows Restore. A refusal hides it, as transport and JSON failures do above.
        restoreButton->setVisible(result.kind == vdi::ReplyKind::Success);
        return;
    }
}

// ---------------------------------------------------------------------------------------------
// Power actions

void LoginWindow::onVmStartClicked(const QString& vmId)
{
    if (authToken.isEmpty())
        return;
    // Start is disabled while the request runs so repeated clicks don't send more starts.
    if (QPushButton* button = vmStartButtons.value(vmId))
        button->setEnabled(false);

    QNetworkReply* reply = networkManager->post(
        makeRequest(QStringLiteral("api/v1/vm/") + vmId + QStringLiteral("/start"), true, false), QByteArray());

    // The start request has no transfer time-out of its own: this watchdog gives up on it.
    auto* watchdog = new QTimer(this);
    watchdog->setSingleShot(true);
    // onVmStartReply defers the reply's deletion, so the watchdog must see a reply that has
    // already been deleted as null.
    QPointer<QNetworkReply> guardedReply(reply);
    connect(watchdog, &QTimer::timeout, this, [this, watchdog, guardedReply, vmId] {
        if (guardedReply && guardedReply->isRunning()) {
            qWarning() << "onVmStartClicked: start of vmId" << vmId << "timed out, aborting";
            // abort makes the reply emit finished, so the finished handler below still runs
            // onVmStartReply for the aborted reply.
            guardedReply->abort();
        }
        // The card may have been rebuilt meanwhile: look the button up again.
        if (QPushButton* button = vmStartButtons.value(vmId))
            button->setEnabled(true);
        watchdog->deleteLater();
    });
    // The QPointer covers a watchdog that has already fired and been deleted before the reply
    // finishes.
    connect(reply, &QNetworkReply::finished, this, [this, reply, vmId, watchdog = QPointer<QTimer>(watchdog)] {
        if (watchdog) {
            watchdog->stop();
            watchdog->deleteLater();
        }
        onVmStartReply(reply, vmId);
    });
    // Started only after both connections exist, so neither the time-out nor the finish can go
    // unhandled.
    watchdog->start(kStartWatchdogMs);
}

void LoginWindow::onVmStartReply(QNetworkReply* reply, const QString& vmId)
{
    reply->deleteLater();
    const vdi::ClassifiedReply result = vdi::classifyReply(reply, reply->readAll());
    if (result.kind == vdi::ReplyKind::TokenExpired) {
        handleTokenExpired();
        return;
    }
    // Any failure re-enables Start. On success it stays disabled until the card is rebuilt, since
    // the watchdog was stopped.
    if (result.kind != vdi::ReplyKind::Success) {
        qWarning() << "onVmStartReply: start of vmId" << vmId << "failed, error =" << reply->error()
                   << "code =" << result.code;
        if (QPushButton* button = vmStartButtons.value(vmId))
            button->setEnabled(true);
        return;
    }
    qInfo() << "onVmStartReply: start success, vmId =" << vmId;
    // Shows the expected status at once. The snapshot check waits two minutes.
    updateVmStatus(vmId, QStringLiteral("running"), true);
}

// Posts an empty body to pathFormat with %1 replaced by vmId, then calls the given member handler
// with the finished reply.
void LoginWindow::sendPowerAction(const QString& vmId, const char* pathFormat,
                                  void (LoginWindow::*handler)(QNetworkReply*, const QString&))
{
    QNetworkReply* reply =
        networkManager->post(makeRequest(QString::fromLatin1(pathFormat).arg(vmId), true, true), QByteArray());
    connect(reply, &QNetworkReply::finished, this, [this, reply, vmId, handler] { (this->*handler)(reply, vmId); });
}

void LoginWindow::onVmStopClicked(const QString& vmId)
{
    sendPowerAction(vmId, "/api/v1/vm/%1/shutdown", &LoginWindow::onVmStopReply);
}

void LoginWindow::onVmRestartClicked(const QString& vmId)
{
    sendPowerAction(vmId, "/api/v1/vm/%1/restart", &LoginWindow::onQVmRestartReply);
}

void LoginWindow::onVmRestoreClicked(const QString& vmId)
{
    sendPowerAction(vmId, "/api/v1/vm/%1/rollback", &LoginWindow::onVmRestoreReply);
}

// Schedules the reply's deletion and reduces it to three outcomes. Token expiry, transport and
// JSON failures are handled here and return Failed. Success returns Accepted and any other kind
// returns Refused.
LoginWindow::PowerReply LoginWindow::readPowerReply(QNetworkReply* reply, const char* prefix)
{
    reply->deleteLater();
    const vdi::ClassifiedReply result = vdi::classifyReply(reply, reply->readAll());
    switch (result.kind) {
    case vdi::ReplyKind::TokenExpired:
        handleTokenExpired();
        return PowerReply::Failed;
    case vdi::ReplyKind::TransportFailure:
        qWarning().noquote() << QString::fromLatin1(prefix) + QStringLiteral(": error =") << reply->error()
                             << reply->errorString();
        return PowerReply::Failed;
    case vdi::ReplyKind::Malformed:
        qWarning().noquote() << QString::fromLatin1(prefix) + QStringLiteral(": invalid JSON response");
        return PowerReply::Failed;
    default:
        qInfo().noquote() << QString::fromLatin1(prefix) + QStringLiteral(": json =") << compactJson(result.envelope);
        return result.kind == vdi::ReplyKind::Success ? PowerReply::Accepted : PowerReply::Refused;
    }
}

void LoginWindow::onVmStopReply(QNetworkReply* reply, const QString& vmId)
{
    // Only Accepted changes the badge: here to stopped, with the snapshot check two minutes later.
    if (readPowerReply(reply, "onVmStopReply") == PowerReply::Accepted) {
        qInfo() << "onVmStopReply: stop success";
        updateVmStatus(vmId, QStringLiteral("stopped"), true);
    }
}

void LoginWindow::onQVmRestartReply(QNetworkReply* reply, const QString& vmId)
{
    const PowerReply outcome = readPowerReply(reply, "onQVmRestartReply");
    if (outcome == PowerReply::Accepted) {
        qInfo() << "onQVmRestartReply: restart success";
        updateVmStatus(vmId, QStringLiteral("running"), true);
    } else if (outcome == PowerReply::Refused) {
        qWarning() << "onQVmRestartReply: restart failed";
    }
}

void LoginWindow::onVmRestoreReply(QNetworkReply* reply, const QString& vmId)
{
    if (readPowerReply(reply, "onVmRestoreReply") == PowerReply::Accepted) {
        qInfo() << "onVmRestoreReply: restore success";
        // An accepted restore marks the machine stopped, like a shutdown.
        updateVmStatus(vmId, QStringLiteral("stopped"), true);
    }
}
