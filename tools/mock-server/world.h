#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace mock {

struct Machine {
    qint64 id = 0;
    QString name;
    QString status;
    bool hasSnapshot = false;
    QByteArray templateBytes;
    bool templateIsBinary = false;  // loaded from "templateBase64", written back the same way
    QString command;
    // When set, sent verbatim as "vmid" in the list reply (e.g. a string, to see how a
    // client copes with a server that gets the type wrong).
    QJsonValue listVmid = QJsonValue::Undefined;
};

struct User {
    QString username;
    QString password;
    bool locked = false;
    // Name the login reply hands back; the client must use it, not what was typed.
    QString replyUsername;
    QList<Machine> machines;

    [[nodiscard]] QString effectiveReplyName() const
    {
        return replyUsername.isEmpty() ? username : replyUsername;
    }
};

struct World {
    QList<User> users;
    QByteArray healthBody = "ok";

    [[nodiscard]] User *findUser(const QString &username);
    [[nodiscard]] User *findUserByReplyName(const QString &name);
    // Machine ids are unique across the world; the owner is returned too.
    [[nodiscard]] Machine *findMachine(qint64 id, User **owner = nullptr);

    [[nodiscard]] QJsonObject toJson() const;
};

// Parses a world description; on failure returns false and explains why in *error.
[[nodiscard]] bool parseWorld(const QJsonObject &json, World *out, QString *error);

} // namespace mock
