// mock-mgmt-server: a stand-in VDI management server for tests and demos.
// Serves the management API over HTTPS on the loopback interface only.

#include "mockserver.h"
#include "world.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Socket pair linking the signal handler to the event loop. The handler writes to end 0 and the
// notifier reads end 1; both stay -1 until installSignalHandlers succeeds.
int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    // Nothing else is async-signal-safe here; the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

[[nodiscard]] bool installSignalHandlers()
{
    // SOCK_CLOEXEC keeps both ends out of child processes. A socket pair is bidirectional, so
    // either end can be the writer.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls cut off by the signal resume instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    // Both SIGTERM and SIGINT must be installed; failure on either returns false.
    return ::sigaction(SIGTERM, &sa, nullptr) == 0 && ::sigaction(SIGINT, &sa, nullptr) == 0;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "mock-mgmt-server: %s\n", qPrintable(message));
    // Every startup failure exits with status 2, while a signal-driven quit returns 0 from exec.
    return 2;
}

[[nodiscard]] QByteArray readFile(const QString &path, QString *error)
{
    QFile f(path);
    // On failure *error is set and an empty array is returned. Callers test the error, because an
    // empty file is a successful read.
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return {};
    }
    return f.readAll();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mock-mgmt-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Mock VDI management server (HTTPS, loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption worldOpt("world", "World description (JSON).", "file");
    const QCommandLineOption certOpt("cert", "Server certificate (PEM).", "file");
    const QCommandLineOption keyOpt("key", "Server private key (PEM).", "file");
    const QCommandLineOption portOpt("port", "TCP port; 0 or absent picks a free one.", "n", "0");
    const QCommandLineOption bindOpt("bind", "Loopback address to listen on.", "address", "127.0.0.1");
    const QCommandLineOption exitWithParentOpt(
        "exit-with-parent", "Terminate when the starting process dies (so a crashed test leaves no server behind).");
    parser.addOptions({worldOpt, certOpt, keyOpt, portOpt, bindOpt, exitWithParentOpt});
    parser.process(app);

    if (parser.isSet(exitWithParentOpt)) {
        // The parent pid is recorded before the request so that a change afterwards can be
        // detected.
        const pid_t parent = ::getppid();
        // The kernel sends SIGTERM when the parent dies. Until the handlers below are installed,
        // SIGTERM's default action ends the process directly.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
            return fail(QStringLiteral("cannot follow the parent process"));
        if (::getppid() != parent)  // the parent died before the request took effect
            return 0;
    }

    if (!parser.isSet(worldOpt) || !parser.isSet(certOpt) || !parser.isSet(keyOpt))
        return fail(QStringLiteral("--world, --cert and --key are required"));

    bool portOk = false;
    // Non-numeric or negative text fails toUInt; "70000" parses but is rejected by the range
    // check.
    const uint port = parser.value(portOpt).toUInt(&portOk);
    if (!portOk || port > 65535)
        return fail(QStringLiteral("--port must be a number from 0 to 65535"));

    // Text that is not a literal address, such as a host name, gives a null address and is refused
    // below.
    const QHostAddress bindAddress(parser.value(bindOpt));
    // Tests and demos only ever need loopback; anything else would expose test
    // credentials and a server that accepts control commands to the network.
    if (bindAddress.isNull() || !bindAddress.isLoopback())
        return fail(QStringLiteral("--bind must be a loopback address"));

    QString error;
    const QByteArray worldText = readFile(parser.value(worldOpt), &error);
    if (!error.isEmpty())
        return fail(error);
    QJsonParseError parseError{};
    // A valid JSON array passes the parser but fails isObject, and then the reported parse error
    // is not the cause.
    const QJsonDocument worldDoc = QJsonDocument::fromJson(worldText, &parseError);
    if (!worldDoc.isObject())
        return fail(QStringLiteral("world file is not a JSON object: %1").arg(parseError.errorString()));
    mock::World world;
    if (!mock::parseWorld(worldDoc.object(), &world, &error))
        return fail(QStringLiteral("world file: %1").arg(error));

    if (!QSslSocket::supportsSsl())
        return fail(QStringLiteral("this Qt has no TLS support"));
    const QByteArray certPem = readFile(parser.value(certOpt), &error);
    if (!error.isEmpty())
        return fail(error);
    // All certificates in the file form the chain; the first is used as the server's own
    // certificate.
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (chain.isEmpty())
        return fail(QStringLiteral("no PEM certificate in %1").arg(parser.value(certOpt)));
    const QByteArray keyPem = readFile(parser.value(keyOpt), &error);
    if (!error.isEmpty())
        return fail(error);
    // The key is tried as RSA and then as EC; other key types end in the error below.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        return fail(QStringLiteral("no usable PEM private key in %1").arg(parser.value(keyOpt)));

    if (!installSignalHandlers())
        return fail(QStringLiteral("cannot install signal handlers"));
    // The notifier watches the read end, so the signal is handled inside the event loop rather
    // than in the handler.
    QSocketNotifier signalNotifier(g_signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        // The byte is drained so the notifier does not fire again; quit() makes exec() return 0.
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });

    mock::MockServer server(std::move(world));
    // Starting from the default configuration keeps the system's CA and cipher defaults.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are not asked for certificates
    tls.setProtocol(QSsl::SecureProtocols);
    server.sslSetup(tls);

    // Port 0 lets the system pick a free port; the returned port is the real one, and 0 means
    // listening failed.
    const quint16 actualPort = server.listen(bindAddress, static_cast<quint16>(port));
    if (actualPort == 0)
        return fail(QStringLiteral("cannot listen on %1:%2").arg(bindAddress.toString()).arg(port));

    const QString host = bindAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(bindAddress.toString())
        : bindAddress.toString();
    std::printf("mock-mgmt-server listening on https://%s:%u\n", qPrintable(host),
                static_cast<unsigned>(actualPort));
    // stdout to a pipe is block-buffered, so without the flush a parent waiting for this line
    // would not see it.
    std::fflush(stdout);

    return app.exec();
}
