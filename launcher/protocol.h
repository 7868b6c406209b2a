#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkReply;

namespace vdi {

// Absolute https URL of an API path on the server the user typed. The path may start with "/" or not.
[[nodiscard]] QUrl buildApiUrl(const QString& serverAddress, const QString& path);

// Checks the typed address (host or IPv4, optional port, no scheme, no trailing "/") and
// normalises it in place to "host:port" (":443" when no port was given).
[[nodiscard]] bool validateAndNormalizeServer(QString& address);

// How a reply of the management server turned out, tested in this order.
enum class ReplyKind { TokenExpired, TransportFailure, Malformed, Refusal, Success };

struct ClassifiedReply
{
    ReplyKind kind = ReplyKind::Malformed;
    QJsonObject envelope;  // the parsed body when it is a JSON object
    int code = 0;          // "code" of the envelope (0 when absent or not a number)
    bool hasCode = false;
};

struct ClassifyOptions
{
    bool testTokenExpiry = true;
    bool testTransportFailure = true;
};

// Reply-level part of the classification (token expiry, then transport failure); no value when
// the body decides. On its own for replies whose body is not the envelope (connection template).
[[nodiscard]] std::optional<ReplyKind> classifyTransport(const QNetworkReply* reply, ClassifyOptions options = {});

// classifyTransport, then the finished reply's body as the {"code","data","message"} envelope.
[[nodiscard]] ClassifiedReply classifyReply(const QNetworkReply* reply, const QByteArray& body,
                                            ClassifyOptions options = {});

// Body-only part of the classification: JSON object or not, and its code.
[[nodiscard]] ClassifiedReply classifyBody(const QByteArray& body);

// Adds the certificates of the PEM file named by VDI_LAUNCHER_EXTRA_CA to the trusted authorities.
// Verification itself stays as strict as the platform's default.
// Returns the number of certificates added; logs a warning when the file cannot be used.
int installExtraCaFromEnvironment();

} // namespace vdi
