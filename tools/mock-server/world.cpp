/*
 * Looks up users and machines in a mock world and converts the world to and from JSON. parseWorld
 * builds a fresh World and copies it into *out only after every user and machine has passed its
 * checks, so a failed parse leaves *out untouched. toJson writes fields back in the shapes
 * parseWorld reads and leaves out optional fields that hold their defaults. The find methods
 * return pointers into the users list and its machines, which a later change to those lists can
 * invalidate.
 */
#include "world.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace mock {

// Linear search by login name; parseWorld rejects duplicate usernames, so the first match is the
// only one.
User *World::findUser(const QString &username)
{
    for (User &u : users) {
        if (u.username == username)
            return &u;
    }
    return nullptr;
}

// Matches the name the login reply hands out, which is replyUsername or else username.
// replyUsername is not checked for uniqueness, so the first user in list order wins.
User *World::findUserByReplyName(const QString &name)
{
    for (User &u : users) {
        if (u.effectiveReplyName() == name)
            return &u;
    }
    return nullptr;
}

// Scans every machine of every user. owner may be null when the caller does not need it, and it is
// written only on a match, so on a miss it keeps whatever the caller put there.
Machine *World::findMachine(qint64 id, User **owner)
{
    for (User &u : users) {
        for (Machine &m : u.machines) {
            if (m.id == id) {
                if (owner)
                    *owner = &u;
                return &m;
            }
        }
    }
    return nullptr;
}

QJsonObject World::toJson() const
{
    QJsonArray usersJson;
    for (const User &u : users) {
        QJsonArray machinesJson;
        for (const Machine &m : u.machines) {
            QJsonObject mj{
                {"id", m.id},
                {"name", m.name},
                {"status", m.status},
                {"hasSnapshot", m.hasSnapshot},
                {"command", m.command},
            };
            // Binary templates go back out as base64 under the key they were loaded from, so a
            // save and reload keeps their bytes exact.
            if (m.templateIsBinary)
                mj.insert("templateBase64", QString::fromLatin1(m.templateBytes.toBase64()));
            else
                mj.insert("template", QString::fromUtf8(m.templateBytes));
            // Undefined marks a machine whose description had no listVmid, so nothing is written
            // for it.
            if (!m.listVmid.isUndefined())
                mj.insert("listVmid", m.listVmid);
            machinesJson.append(mj);
        }
        QJsonObject uj{
            {"username", u.username},
            {"password", u.password},
            {"locked", u.locked},
            {"machines", machinesJson},
        };
        // An empty replyUsername means username is used, so the key is omitted rather than written
        // as an empty string.
        if (!u.replyUsername.isEmpty())
            uj.insert("replyUsername", u.replyUsername);
        usersJson.append(uj);
    }
    QJsonObject out{{"users", usersJson}};
    // healthBody is written only when it differs from the default "ok", which parseWorld keeps
    // when the key is absent.
    if (healthBody != "ok")
        out.insert("healthBody", QString::fromUtf8(healthBody));
    return out;
}

namespace {

// Accepts an id as a JSON number or a decimal string, and writes *id only on success. A number
// must be whole, not negative and not above the bound shown, so 12.0 yields 12 while 12.5 or -1
// fail. A string must parse fully as a 64-bit integer and not be negative, so "42" passes while
// "4x" and "-3" fail.
bool readId(const QJsonValue &v, qint64 *id)
{
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d < 0 || d > 9007199254740991.0 || std::floor(d) != d)
            return false;
        *id = static_cast<qint64>(d);
        return true;
    }
    if (v.isString()) {
        bool ok = false;
        const qint64 parsed = v.toString().toLongLong(&ok);
        if (!ok || parsed < 0)
            return false;
        *id = parsed;
        return true;
    }
    return false;
}

} // namespace

// Each failure writes a message to *error and returns at once, so the caller must pass a non-null
// error pointer.
bool parseWorld(const QJsonObject &json, World *out, QString *error)
{
    World world;
    // healthBody is optional, but when present it must be a string; its text is stored as UTF-8
    // bytes.
    if (json.contains("healthBody")) {
        if (!json.value("healthBody").isString()) {
            *error = QStringLiteral("\"healthBody\" must be a string");
            return false;
        }
        world.healthBody = json.value("healthBody").toString().toUtf8();
    }
    if (!json.value("users").isArray()) {
        *error = QStringLiteral("\"users\" must be an array");
        return false;
    }
    // Machine ids must be unique across all users, not just within one, because findMachine
    // searches the whole world.
    QSet<qint64> seenIds;
    QSet<QString> seenNames;
    for (const QJsonValue &uv : json.value("users").toArray()) {
        if (!uv.isObject()) {
            *error = QStringLiteral("every user must be an object");
            return false;
        }
        const QJsonObject uj = uv.toObject();
        User user;
        user.username = uj.value("username").toString();
        if (user.username.isEmpty()) {
            *error = QStringLiteral("a user has no \"username\"");
            return false;
        }
        if (seenNames.contains(user.username)) {
            *error = QStringLiteral("user \"%1\" appears twice").arg(user.username);
            return false;
        }
        seenNames.insert(user.username);
        if (!uj.value("password").isString()) {
            *error = QStringLiteral("user \"%1\" has no string \"password\"").arg(user.username);
            return false;
        }
        user.password = uj.value("password").toString();
        // A missing or non-boolean "locked" reads as false, and a missing or non-string
        // replyUsername reads as empty.
        user.locked = uj.value("locked").toBool(false);
        user.replyUsername = uj.value("replyUsername").toString();
        const QJsonValue machines = uj.value("machines");
        // An absent "machines" gives an empty array and a user with no machines, but any other
        // non-array value is an error.
        if (!machines.isUndefined() && !machines.isArray()) {
            *error = QStringLiteral("\"machines\" of user \"%1\" must be an array").arg(user.username);
            return false;
        }
        for (const QJsonValue &mv : machines.toArray()) {
            // A non-object entry becomes an empty object and so fails the id check below.
            const QJsonObject mj = mv.toObject();
            Machine m;
            if (!readId(mj.value("id"), &m.id)) {
                *error = QStringLiteral("a machine of user \"%1\" has no numeric \"id\" (the client "
                                        "addresses machines by a decimal number)")
                             .arg(user.username);
                return false;
            }
            if (seenIds.contains(m.id)) {
                *error = QStringLiteral("machine id %1 appears twice").arg(m.id);
                return false;
            }
            seenIds.insert(m.id);
            m.name = mj.value("name").toString();
            // A machine without a string status starts as "stopped".
            m.status = mj.value("status").toString(QStringLiteral("stopped"));
            m.hasSnapshot = mj.value("hasSnapshot").toBool(false);
            // templateBase64 takes precedence over template when both are given. Decoding aborts
            // on any invalid character instead of skipping it.
            if (mj.contains("templateBase64")) {
                const auto decoded = QByteArray::fromBase64Encoding(
                    mj.value("templateBase64").toString().toLatin1(),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) {
                    *error = QStringLiteral("machine %1: \"templateBase64\" is not valid base64").arg(m.id);
                    return false;
                }
                m.templateBytes = *decoded;
                m.templateIsBinary = true;
            } else {
                // A missing template yields empty bytes, not an error.
                m.templateBytes = mj.value("template").toString().toUtf8();
            }
            m.command = mj.value("command").toString();
            // Kept exactly as given, whatever its JSON type.
            if (mj.contains("listVmid"))
                m.listVmid = mj.value("listVmid");
            user.machines.append(m);
        }
        world.users.append(user);
    }
    *out = world;
    return true;
}

} // namespace mock
