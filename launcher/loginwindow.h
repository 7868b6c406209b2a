#pragma once

#include <QMainWindow>
#include <QMap>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QUrl>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QNetworkAccessManager;
class QNetworkRequest;
class QPushButton;
class QStackedWidget;
class QTimer;
class QWidget;

namespace vdi {
class PasswordStore;
}

// The launcher's one window: login page (index 0) and machine page (index 1).
// Its methods are spread over several files by concern:
//   loginwindow.cpp          construction, login sequence, settings, token expiry
//   loginwindow-vmlist.cpp   machine list and power actions
//   loginwindow-account.cpp  password change and heartbeat
//   loginwindow-i18n.cpp     translation lookup and the language menu
//   loginwindow-launch.cpp   starting the session client
class LoginWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit LoginWindow(QWidget* parent = nullptr);
    ~LoginWindow() override;

    [[nodiscard]] QString translate(const QString& key) const;

private slots:
    // login page and session state
    void onLoginClicked();
    void onHealthCheckReply(QNetworkReply* reply, const QString& server, const QString& username,
                            const QString& password);
    void onLoginReply(QNetworkReply* reply);
    void onAutoLoginChanged(int state);
    void onBackClicked();

    // machine list and power actions
    void onRefreshClicked();
    void onVmListReply(QNetworkReply* reply);
    void onVmStatusReply(QNetworkReply* reply, const QString& vmId);
    void onVmSnapshotReply(QNetworkReply* reply, const QString& vmId);
    void onVmStartClicked(const QString& vmId);
    void onVmStartReply(QNetworkReply* reply, const QString& vmId);
    void onVmStopClicked(const QString& vmId);
    void onVmStopReply(QNetworkReply* reply, const QString& vmId);
    void onVmRestartClicked(const QString& vmId);
    void onQVmRestartReply(QNetworkReply* reply, const QString& vmId);
    void onVmRestoreClicked(const QString& vmId);
    void onVmRestoreReply(QNetworkReply* reply, const QString& vmId);

    // session launch (implemented in loginwindow-launch.cpp)
    void onVmConnectClicked(const QString& vmId);
    void onVmRdpFileReply(QNetworkReply* reply, const QString& vmId);
    void onVmLoginReply(QNetworkReply* reply, const QString& vmId);
    void onRdpProcessFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onRdpProcessErrorOccurred(QProcess::ProcessError error);

    // languages
    void onLanguageButtonClicked();
    void onLanguageSelected(QAction* action);

    // password change and heartbeat
    void onChangePasswordClicked();
    void onChangePasswordReply(QNetworkReply* reply);
    void sendHeartbeat();
    void onHeartbeatReply(QNetworkReply* reply);

private:
    friend class LoginWindowTest;

    // construction
    void setupUi();
    void setupLoginUi(QWidget* page);
    void setupVmListUi(QWidget* page);

    // protocol
    [[nodiscard]] QUrl buildApiUrl(const QString& path) const;
    [[nodiscard]] QNetworkRequest makeRequest(const QString& path, bool withAuth, bool withJsonType,
                                              int transferTimeoutMs = 0) const;

    // login sequence
    void checkServerHealth(const QString& server, const QString& username, const QString& password);
    [[nodiscard]] static bool validateAndNormalizeServer(QString& address);
    void sendLoginRequest(const QString& server, const QString& username, const QString& password);
    void handleTokenExpired();
    void showWarning(const QString& title, const QString& text);

    // settings
    void loadSettings();
    void saveSettings();
    void showPasswordNotRemembered();

    // machine list
    void fetchVmList();
    void updateVmListWidget();
    QWidget* createVmItemWidget(const QString& name, const QString& vmId, const QString& status);
    void fetchVmStatus(const QString& vmId);
    void updateVmStatus(const QString& vmId, const QString& status, bool delaySnapshotCheck);
    void fetchVmSnapshot(const QString& vmId);
    void sendPowerAction(const QString& vmId, const char* pathFormat,
                         void (LoginWindow::*handler)(QNetworkReply*, const QString&));
    // Shared part of the stop, restart and restore replies: token expiry handled, outcome logged.
    enum class PowerReply { Accepted, Refused, Failed };
    PowerReply readPowerReply(QNetworkReply* reply, const char* prefix);

    // session launch
    void showConnectFailed();

    // languages
    void initTranslations();
    void updateLanguage(const QString& code);

    // heartbeat
    void startHeartbeat();
    void stopHeartbeat();

    // connection state
    QString serverAddress;
    QString authToken;
    QString loggedInUsername;
    QNetworkAccessManager* networkManager = nullptr;

    // login page
    QLineEdit* serverEdit = nullptr;
    QLineEdit* usernameEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* rememberPasswordCheckBox = nullptr;
    QCheckBox* autoLoginCheckBox = nullptr;
    QPushButton* languageButton = nullptr;
    QMenu* languageMenu = nullptr;
    QPushButton* loginButton = nullptr;
    QLabel* loginStatusLabel = nullptr;
    QLabel* titleLabel = nullptr;
    QStackedWidget* pageStack = nullptr;

    // machine page
    QLabel* vmListTitleLabel = nullptr;
    QWidget* vmListContainer = nullptr;
    QPushButton* backButton = nullptr;
    QPushButton* changePasswordButton = nullptr;
    QPushButton* refreshButton = nullptr;
    QLabel* vmListStatusLabel = nullptr;
    QMap<QString, QLabel*> vmStatusLabels;
    QMap<QString, QPushButton*> vmStartButtons;
    QMap<QString, QPushButton*> vmConnectButtons;
    QMap<QString, QPushButton*> vmRestoreButtons;

    // session launch
    QProcess* rdpProcess = nullptr;
    QString programPath;

    // languages
    QMap<QString, QMap<QString, QString>> translations;
    QString currentLanguage;

    // heartbeat
    QTimer* heartbeatTimer = nullptr;

    // remembered password lives in the desktop's secret store, never in the settings file
    vdi::PasswordStore* passwordStore = nullptr;
    QString storedPassword;            // what the secret store holds, when known
    bool storedPasswordKnown = false;  // false: unknown or nothing stored, so the next save writes
};
