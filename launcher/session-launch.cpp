/*
 * Implements the window-free steps of starting a session. It builds the client's argument list
 * from the server's launch command, finds and vets the client executable, writes the connection
 * template owner-only, masks credentials before logging, and stops an earlier child. The three
 * masking entry points share the word-level pass maskWords. The JSON path recurses through objects
 * and arrays and sends every string through the command masker. The only state kept between calls
 * is the function-local compiled regular expressions.
 */
#include "session-launch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include <sys/stat.h>
#include <unistd.h>

namespace SessionLaunch {

const QRegularExpression& varRe()
{
    static const QRegularExpression re(QStringLiteral(R"(\$\{?([A-Za-z_][A-Za-z0-9_]*)\}?)"));
    return re;
}

// Example with HOME=/home/u: "${HOME}/x" becomes "/home/u/x", while "$NOPE/x" stays as written and
// the search resumes after "$NOPE".
QString expandEnvironmentReferences(const QString& word, const QProcessEnvironment& env)
{
    QString result = word;
    qsizetype pos = 0;
    for (;;) {
        const QRegularExpressionMatch m = varRe().match(result, pos);
        if (!m.hasMatch())
            break;
        // QProcessEnvironment::value returns an empty string for a missing name, so unset and
        // empty variables are treated the same.
        const QString value = env.value(m.captured(1));
        if (value.isEmpty()) {
            pos = m.capturedEnd();
            continue;
        }
        result.replace(m.capturedStart(), m.capturedLength(), value);
        // Continue after the inserted text so a value is never expanded a second time.
        pos = m.capturedStart() + value.size();
    }
    return result;
}

std::optional<QStringList> buildClientArguments(const QString& command, const ArgumentContext& context)
{
    // The split is on single spaces with empty parts dropped, and there is no quote handling, so a
    // quoted argument containing spaces becomes several words.
    QStringList words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts, Qt::CaseSensitive);
    if (words.isEmpty())
        return std::nullopt;
    // The server names its own client program; we always run ours.
    words.removeFirst();

    QStringList arguments;
    arguments.reserve(words.size() + 1);
    for (QString word : std::as_const(words)) {
        // Any word containing the marker anywhere, for example "/x:C:\\template.rdp", is replaced
        // as a whole by the local template path. The match is case-sensitive.
        if (word.contains(QLatin1String(templateFileName), Qt::CaseSensitive))
            word = context.templatePath;
        // Only a leading "~" is replaced: "~/a" becomes "<home>/a".
        if (word.startsWith(QLatin1Char('~')))
            word.replace(0, 1, context.homeDirectory);
        // Expansion runs after the template and "~" substitutions, so it also applies to the text
        // they inserted.
        word = expandEnvironmentReferences(word, context.environment);
        arguments << word;
    }
    // "/f" is always the last argument.
    arguments << QStringLiteral("/f");
    return arguments;
}

// The search runs from appDir upward, and the nearest "bin" wins. The fallback path is returned
// even though nothing exists there.
QString findBinDirectory(const QString& appDir)
{
    const auto binEntry = [](const QDir& dir) -> std::optional<QString> {
        const QFileInfo entry(dir.filePath(QStringLiteral("bin")));
        // Any entry counts, a dangling link included: the start reports what is wrong.
        if (entry.exists() || entry.isSymLink())
            return entry.absoluteFilePath();
        return std::nullopt;
    };

    QDir dir(appDir);
    if (auto own = binEntry(dir))
        return *own;
    // cdUp fails at the filesystem root, which ends the loop.
    while (dir.cdUp()) {
        if (auto found = binEntry(dir))
            return *found;
    }
    return appDir + QStringLiteral("/bin");
}

namespace {

// Example: a 01777 directory owned by root passes, because it is world-writable but sticky. A 0666
// file fails, and so does a 0775 directory whose group is neither root's nor our effective group.
bool isSafeOwnerAndMode(const struct stat& st, bool isDirectory)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & S_IWOTH) && !(isDirectory && (st.st_mode & S_ISVTX)))
        return false;
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0 && st.st_gid != ::getegid())
        return false;
    return true;
}

} // namespace

bool isTrustedProgram(const QString& programPath)
{
    const QByteArray file = QFile::encodeName(programPath);
    struct stat st {};
    // Any stat failure, not only a missing file, lets the program pass here.
    if (::stat(file.constData(), &st) != 0)
        return true;
    if (!isSafeOwnerAndMode(st, false))
        return false;
    // The parent is taken from the canonical path, so a symlinked program is judged by the
    // directory of its real file. Only that one directory is checked, not its ancestors.
    const QByteArray dir = QFile::encodeName(QFileInfo(QFileInfo(programPath).canonicalFilePath()).absolutePath());
    struct stat dst {};
    // If the directory cannot be examined, the program is refused.
    if (::stat(dir.constData(), &dst) != 0)
        return false;
    return isSafeOwnerAndMode(dst, true);
}

QString templatePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
        .filePath(QLatin1String(templateFileName));
}

namespace {

// Owner read and write only, i.e. mode 0600.
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

// A template from an earlier run may have been created more open than we create it.
// Only a regular file is narrowed: the path may lead to a device such as /dev/null.
bool narrowToOwnerOnly(int fd)
{
    // The mode is checked and changed on the open descriptor rather than the path, so it applies
    // to exactly the file being written. Example: an old 0644 file is changed to 0600. A file
    // already at 0600 is left alone. The 07777 mask makes setuid, setgid or sticky bits count as a
    // difference.
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 07777) == (S_IRUSR | S_IWUSR))
        return true;
    return fchmod(fd, S_IRUSR | S_IWUSR) == 0;
}

} // namespace

// The order is: create the directory, open and truncate with 0600 (this applies only when the file
// is created), narrow an existing file, write, flush, close, then re-check on disk. The mode is
// narrowed before any byte is written.
bool saveTemplate(const QString& path, const QByteArray& data)
{
    const QFileInfo target(path);
    QDir dir = target.absoluteDir();
    // The result of mkpath is not checked here. A directory that could not be made shows up as the
    // open failure below.
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));

    QFile file(path);
    // The template may carry credentials: it is created readable by its owner only.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)) {
        qWarning() << "onVmRdpFileReply: failed to open file for writing";
        return false;
    }
    if (!narrowToOwnerOnly(file.handle())) {
        // Writing credentials into a file others can read is worse than not connecting.
        qWarning() << "onVmRdpFileReply: failed to open file for writing";
        return false;
    }

    // A short write is caught by comparing counts. For example, 512 written of 1024 returns false.
    const qint64 written = file.write(data);
    if (written != data.size()) {
        qWarning() << "onVmRdpFileReply: failed to write all data, written =" << written << "expected =" << data.size();
        return false;
    }
    if (!file.flush()) {
        qWarning() << "onVmRdpFileReply: failed to flush file";
        return false;
    }
    file.close();

    // After close, the file is examined again by path, so its size reflects what reached the
    // filesystem.
    const QFileInfo saved(path);
    if (!saved.exists()) {
        qWarning() << "onVmRdpFileReply: file does not exist after writing";
        return false;
    }
    if (saved.size() != data.size()) {
        qWarning() << "onVmRdpFileReply: file size mismatch, actual =" << saved.size() << "expected =" << data.size();
        return false;
    }
    qInfo() << "onVmRdpFileReply: file saved successfully";
    return true;
}

namespace {

// Options whose whole value is a secret.
const QRegularExpression& secretOptionRe()
{
    // Matches "/p:" or "-p:" and the other listed prefixes in any letter case. The value must be
    // non-empty, so a bare "/p:" is left as is. Newlines count as part of the value.
    static const QRegularExpression re(QStringLiteral(R"(^([/-](?:p|gp|gat|pth|assistance):)(.+)$)"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// Gateway options carry secrets in some of their comma-separated keys.
const QRegularExpression& gatewayOptionRe()
{
    // Unlike the secret options, the gateway value may be empty.
    static const QRegularExpression re(QStringLiteral(R"(^([/-](?:gateway|g):)(.*)$)"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& gatewaySecretKeyRe()
{
    // Applied to a single comma-separated part of a gateway value.
    static const QRegularExpression re(QStringLiteral(R"(^((?:p|access-token|bearer):)(.+)$)"),
                                       QRegularExpression::CaseInsensitiveOption
                                           | QRegularExpression::DotMatchesEverythingOption);
    return re;
}

bool isQuote(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

// A quoted value that a split at spaces cut into several words: the words up to the
// one holding the closing quote are part of the secret too.
bool opensUnclosedQuote(const QString& value)
{
    // Example: "\"my" opens a quote and so does a lone "\"", but "\"my pass\"" does not.
    if (value.isEmpty() || !isQuote(value.front()))
        return false;
    return value.size() == 1 || value.indexOf(value.front(), 1) < 0;
}

QString maskGatewayValue(const QString& value)
{
    // Example: "host,p:pw,u:name" becomes "host,p:********,u:name". Parts without a secret key are
    // kept exactly.
    QStringList parts = value.split(QLatin1Char(','));
    for (QString& part : parts) {
        const QRegularExpressionMatch m = gatewaySecretKeyRe().match(part);
        if (m.hasMatch())
            part = m.captured(1) + QLatin1String(credentialMask);
    }
    return parts.join(QLatin1Char(','));
}

QStringList maskWords(const QStringList& words)
{
    QStringList out;
    out.reserve(words.size());
    // A null QChar means the loop is not inside a quoted secret. Otherwise it holds the quote
    // character that must close it.
    QChar openQuote;
    for (const QString& word : words) {
        // Each following word is masked up to and including the one containing the same quote
        // character. Example: ["/p:\"a", "b\"", "/v:x"] becomes ["/p:********", "********",
        // "/v:x"].
        if (!openQuote.isNull()) {
            // Inside a quoted secret that spans several words.
            if (word.contains(openQuote))
                openQuote = QChar();
            out << QLatin1String(credentialMask);
            continue;
        }
        if (const auto m = secretOptionRe().match(word); m.hasMatch()) {
            const QString value = m.captured(2);
            if (opensUnclosedQuote(value))
                openQuote = value.front();
            out << m.captured(1) + QLatin1String(credentialMask);
            continue;
        }
        if (const auto m = gatewayOptionRe().match(word); m.hasMatch()) {
            out << m.captured(1) + maskGatewayValue(m.captured(2));
            continue;
        }
        out << word;
    }
    return out;
}

// This is an unanchored substring match, so keys such as "passwordHint" or "tokenType" count as
// secret too.
bool isSecretKey(const QString& key)
{
    static const QRegularExpression re(QStringLiteral("password|passwd|token|secret|credential"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(key).hasMatch();
}

QJsonValue maskValue(const QJsonValue& value);

QJsonArray maskArray(const QJsonArray& array)
{
    QJsonArray out;
    for (const QJsonValue& v : array)
        out.append(maskValue(v));
    return out;
}

// Every string goes through maskCommand, even under a non-secret key, so a field holding a launch
// command has its options masked. Numbers, booleans and null are returned unchanged.
QJsonValue maskValue(const QJsonValue& value)
{
    if (value.isString())
        return maskCommand(value.toString());
    if (value.isObject())
        return maskReply(value.toObject());
    if (value.isArray())
        return maskArray(value.toArray());
    return value;
}

} // namespace

// Unlike buildClientArguments, empty parts are kept here. "a  b" splits into ["a", "", "b"] and
// joins back with both spaces.
QString maskCommand(const QString& command)
{
    // Empty parts are kept so the logged text keeps its spacing.
    return maskWords(command.split(QLatin1Char(' '), Qt::KeepEmptyParts)).join(QLatin1Char(' '));
}

QStringList maskArguments(const QStringList& arguments)
{
    return maskWords(arguments);
}

QJsonObject maskReply(const QJsonObject& reply)
{
    QJsonObject out;
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        // A secret key is replaced outright only when its value is a string. An object or array
        // under such a key is masked recursively instead.
        if (isSecretKey(it.key()) && it.value().isString())
            out.insert(it.key(), QLatin1String(credentialMask));
        else
            out.insert(it.key(), maskValue(it.value()));
    }
    return out;
}

// This blocks the calling thread. With a child that ignores the polite request, the total wait is
// up to two timeouts (6 s).
void stopChild(QProcess* process)
{
    if (process == nullptr || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(childStopTimeoutMs)) {
        process->kill();
        // The outcome of the last wait is not checked, so the function returns whether or not the
        // child has ended.
        process->waitForFinished(childStopTimeoutMs);
    }
}

} // namespace SessionLaunch
