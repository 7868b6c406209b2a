/*
 * Turns a typed server address into a checked "host:port" and into https API URLs, sorts finished
 * network replies into a ReplyKind, and widens TLS trust from an optional PEM file.
 * validateAndNormalizeServer produces the "host:port" form that buildApiUrl parses back into host
 * and port. classifyReply runs the reply-level tests of classifyTransport first and reads the JSON
 * envelope through classifyBody only when those tests give no answer.
 * installExtraCaFromEnvironment changes the process-wide default SSL configuration rather than any
 * one request.
 */
#include "protocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtDebug>

namespace vdi {

QUrl buildApiUrl(const QString& serverAddress, const QString& path)
{
    QString address = serverAddress.trimmed();
    if (!address.startsWith(QLatin1String("https://")) && !address.startsWith(QLatin1String("http://")))
        address.prepend(QLatin1String("https://"));

    const QUrl parsed(address, QUrl::TolerantMode);
    // With no port in the address, 443 is used.
    const int port = parsed.port(443);
    QString host = parsed.host(QUrl::FullyDecoded);
    // When QUrl finds no host, the text after the scheme is used as the host unchanged, including
    // anything that follows it.
    if (host.isEmpty()) {
        if (address.startsWith(QLatin1String("https://")))
            host = address.mid(8);
        else if (address.startsWith(QLatin1String("http://")))
            host = address.mid(7);
        else
            host = address;
    }

    QString result = QStringLiteral("https://") + host + QLatin1Char(':') + QString::number(port);
    // A path without a leading slash gets one, and a path with one is joined as is, so the joint
    // never has a doubled or missing slash.
    if (!path.startsWith(QLatin1Char('/')))
        result += QLatin1Char('/');
    result += path;
    return QUrl(result, QUrl::TolerantMode);
}

bool validateAndNormalizeServer(QString& address)
{
    const QString candidate = address.trimmed();
    if (candidate.contains(QLatin1String("://")))
        return false;
    if (candidate.endsWith(QLatin1Char('/')))
        return false;

    // The four patterns are static, so each is compiled once, on the first call.
    static const QRegularExpression ipv4WithPort(QStringLiteral(
        R"(^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?):([0-9]{1,5})$)"));
    static const QRegularExpression ipv4(QStringLiteral(
        R"(^((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)$)"));
    static const QRegularExpression domainWithPort(QStringLiteral(
        R"(^([a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,}:([0-9]{1,5})$)"));
    static const QRegularExpression domain(QStringLiteral(
        R"(^([a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,}$)"));

    // The with-port forms are tried first, and the trimmed text is written back without a default
    // port.
    if (ipv4WithPort.match(candidate).hasMatch() || domainWithPort.match(candidate).hasMatch()) {
        address = candidate;
        return true;
    }
    if (ipv4.match(candidate).hasMatch() || domain.match(candidate).hasMatch()) {
        address = candidate + QLatin1String(":443");
        return true;
    }
    return false;
}

// Anything that is not a JSON object, including a top-level array, is Malformed. Only a present
// code of 0 is Success. For example {"code":0} is Success, while {"code":3} and {} are Refusal.
ClassifiedReply classifyBody(const QByteArray& body)
{
    ClassifiedReply result;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        result.kind = ReplyKind::Malformed;
        return result;
    }
    result.envelope = doc.object();
    result.hasCode = result.envelope.contains(QLatin1String("code"));
    // A present but non-numeric code reads as 0, like any lenient JSON integer read.
    result.code = result.envelope.value(QLatin1String("code")).toInt(0);
    result.kind = (result.hasCode && result.code == 0) ? ReplyKind::Success : ReplyKind::Refusal;
    return result;
}

std::optional<ReplyKind> classifyTransport(const QNetworkReply* reply, ClassifyOptions options)
{
    // A 401 is tested before the error state, so it is reported as TokenExpired even though Qt
    // also flags such a reply as a network error. The reply must be non-null. With both options
    // off, the result is always empty.
    if (options.testTokenExpiry && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401)
        return ReplyKind::TokenExpired;
    if (options.testTransportFailure && reply->error() != QNetworkReply::NoError)
        return ReplyKind::TransportFailure;
    return std::nullopt;
}

ClassifiedReply classifyReply(const QNetworkReply* reply, const QByteArray& body, ClassifyOptions options)
{
    if (const std::optional<ReplyKind> kind = classifyTransport(reply, options)) {
        // Reply-level kinds leave the envelope empty, code 0 and hasCode false.
        ClassifiedReply result;
        result.kind = *kind;
        return result;
    }
    return classifyBody(body);
}

// Returns 0 when the variable is unset or empty, when the file cannot be opened, or when it holds
// no PEM certificate. In each of these cases the default configuration is left untouched.
int installExtraCaFromEnvironment()
{
    const QString path = qEnvironmentVariable("VDI_LAUNCHER_EXTRA_CA");
    if (path.isEmpty())
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "installExtraCaFromEnvironment: cannot read VDI_LAUNCHER_EXTRA_CA file" << path;
        return 0;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certificates.isEmpty()) {
        qWarning() << "installExtraCaFromEnvironment: no PEM certificate in" << path;
        return 0;
    }
    // Adding certificates switches off Qt's on-demand loading of the system store, so the system's
    // authorities are put in explicitly: the extra file adds trust, it never replaces it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The new list is the system authorities, then those already in the default configuration,
    // then the file's certificates. The return value counts only the file's certificates.
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    authorities += configuration.caCertificates();
    authorities += certificates;
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qInfo() << "installExtraCaFromEnvironment: trusting" << certificates.size()
            << "additional certificate(s) from" << path;
    return int(certificates.size());
}

} // namespace vdi
