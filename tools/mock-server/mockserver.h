#pragma once

#include "world.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QJsonArray>
#include <QRegularExpression>

class QTcpSocket;

namespace mock {

// The server works one level below QHttpServer's router. There, a route answers either at
// once or through a QFuture computed on a thread pool, so a held-back reply ("delay" fault)
// would park a pool thread and the world would need locking. Instead QAbstractHttpServer does
// the HTTP parsing and TLS, and we write each reply ourselves, all on the main thread;
// a held-back reply is a timer plus a QPointer to its socket, so a client that gave up (an
// aborted request) is simply not answered.
class MockServer final : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit MockServer(World world, QObject *parent = nullptr);

    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
    };

    struct Fault {
        quint64 id = 0;
        QString path;                 // as given: exact path, "*" or a glob
        QRegularExpression pattern;   // compiled from path
        QString method;               // empty: any method
        QString kind;
        int remaining = -1;           // -1: until cleared
        int status = 0;
        int code = 0;
        bool hasMessage = false;
        QString message;
        int delayMs = 0;
        QByteArray body;
        QByteArray contentType;
    };

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct Incoming {
        QString method;
        QString path;      // as received, leading "/" included
        QString apiPath;   // path with one leading "/" removed
        QString query;
        QHash<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };

    [[nodiscard]] Reply handleControl(const Incoming &in);
    [[nodiscard]] Reply handleApi(const Incoming &in);
    [[nodiscard]] Reply faultReply(const Fault &fault) const;
    [[nodiscard]] Fault *matchFault(const Incoming &in);
    [[nodiscard]] Reply addFault(const QByteArray &body);

    // Returns the user the bearer token belongs to, or null.
    [[nodiscard]] User *authorisedUser(const Incoming &in);

    [[nodiscard]] Reply login(const Incoming &in);
    [[nodiscard]] Reply vmList(User &user, const QString &pathUser);
    [[nodiscard]] Reply vmAction(User &user, const QString &vmIdText, const QString &action);
    [[nodiscard]] Reply changePassword(User &user, const Incoming &in);

    void send(QTcpSocket *socket, const Reply &reply, bool closeAfter);

    World m_world;
    QHash<QString, QString> m_tokens;  // token -> world user name
    QList<Fault> m_faults;             // in the order added
    quint64 m_nextFaultId = 1;
    QJsonArray m_requests;
};

} // namespace mock
