#pragma once

// The pieces of a session launch that need no window: turning the server's launch
// command into zarn-client's argument list, finding the client executable, saving the
// connection template, hiding credentials in log lines and ending a previous child.
// LoginWindow's connect slots are thin glue over these.

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

namespace SessionLaunch {

// File name the template is saved under; also the marker word in launch commands.
inline constexpr auto templateFileName = "template.rdp";
// Text that stands in for a credential value in log lines.
inline constexpr auto credentialMask = "********";
// How long a previous child may take to end before it is killed.
inline constexpr int childStopTimeoutMs = 3000;
// How long a new child may take to start.
inline constexpr int childStartTimeoutMs = 30000;

// "$NAME", "${NAME}", "${NAME" or "$NAME}": each brace is optional on its own side.
// Compiled on first use and kept for the life of the program.
[[nodiscard]] const QRegularExpression& varRe();

// Expands environment references in one word. A set, non-empty variable replaces the
// whole reference and is never expanded again; an unset or empty one leaves the
// reference as written.
[[nodiscard]] QString expandEnvironmentReferences(const QString& word, const QProcessEnvironment& env);

// What the launch needs to know about the local machine besides the command itself.
struct ArgumentContext {
    QString templatePath;      // absolute path of the saved template
    QString homeDirectory;     // replaces a leading "~"
    QProcessEnvironment environment;
};

// Words of the launch command without the first one, each word substituted in turn
// (template marker, leading "~", environment references), then "/f".
// No value when the command holds no word at all.
[[nodiscard]] std::optional<QStringList> buildClientArguments(const QString& command, const ArgumentContext& context);

// Directory holding zarn-client: a "bin" entry in appDir or the nearest ancestor that
// has one; appDir + "/bin" when none has.
[[nodiscard]] QString findBinDirectory(const QString& appDir);

// Whether programPath may be started with the session's credentials: the file and its
// directory belong to root or to us, and no one else can change them (world-writable
// only for a sticky directory; group-writable only for root's or our own group). The
// upward search for "bin" can reach directories other users control, such as /tmp/bin.
// A program that does not exist passes: starting it fails on its own.
[[nodiscard]] bool isTrustedProgram(const QString& programPath);

// The per-user application data directory joined with the template file name.
[[nodiscard]] QString templatePath();

// Writes the template owner-only (0600, also when an older file was more open), then
// checks the result on disk. Each failure logs its own warning line and returns false.
[[nodiscard]] bool saveTemplate(const QString& path, const QByteArray& data);

// Replaces the value of every credential option in a launch command, an argument
// list or a reply object by credentialMask; option names and all other words stay.
[[nodiscard]] QString maskCommand(const QString& command);
[[nodiscard]] QStringList maskArguments(const QStringList& arguments);
[[nodiscard]] QJsonObject maskReply(const QJsonObject& reply);

// Asks a running child to end, waits up to childStopTimeoutMs and kills it if it has
// not ended by then. Does nothing for a null or not-running process.
void stopChild(QProcess* process);

} // namespace SessionLaunch
