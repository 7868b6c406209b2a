#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

class QNetworkAccessManager;

// The mock management server as a child process, with its control endpoints.
class MockServerProcess
{
public:
    MockServerProcess();
    ~MockServerProcess();

    // Starts the server on a free loopback port with this world; false (and a reason) on failure.
    bool start(const QJsonObject& world, QString* error);
    void stop();

    [[nodiscard]] int port() const { return listenPort; }
    [[nodiscard]] QString address() const { return QStringLiteral("127.0.0.1:%1").arg(listenPort); }

    bool addFault(const QJsonObject& fault);
    bool clearFaults();
    bool setWorld(const QJsonObject& world);
    [[nodiscard]] QJsonObject world();
    [[nodiscard]] QJsonArray requests();
    bool clearRequests();

    // Requests whose path ends with the suffix (all requests when empty).
    [[nodiscard]] QList<QJsonObject> requestsTo(const QString& pathSuffix);

private:
    bool control(const QByteArray& method, const QString& path, const QByteArray& body, QByteArray* reply);

    std::unique_ptr<QProcess> process;
    std::unique_ptr<QNetworkAccessManager> manager;
    QTemporaryDir dir;
    int listenPort = 0;
};

// Answers every modal widget that appears while it runs: message boxes are recorded and closed
// with their default button; other dialogs go to the handler (rejected when there is none).
class ModalCatcher : public QObject
{
    Q_OBJECT
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    ModalCatcher();
    void setDialogHandler(std::function<void(QWidget*)> handler) { dialogHandler = std::move(handler); }
    void clear()
    {
        boxes.clear();
        dialogHandler = nullptr;
    }
    QList<Box> boxes;

private:
    void poll();
    QTimer timer;
    std::function<void(QWidget*)> dialogHandler;
};

// Records every Qt log message of the process (and still prints it).
namespace LogCapture {
void install();
void clear();
[[nodiscard]] bool contains(const QString& fragment);
[[nodiscard]] QStringList lines();
} // namespace LogCapture
