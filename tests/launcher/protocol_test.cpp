// URL building, address checks, reply classification and the translation table: the parts of the
// launcher that need neither a window nor a server.
#include "protocol.h"
#include "translations.h"

#include <QSet>
#include <QTest>

// Data-driven Qt test: each *_data slot declares typed columns and adds named rows, and its
// matching slot runs once per row, reading that row's values with QFETCH under the column names.
class ProtocolTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsUrls_data();
    void buildsUrls();
    void validatesAddresses_data();
    void validatesAddresses();
    void classifiesBodies_data();
    void classifiesBodies();
    void translationTableIsComplete();
    void translationTellingRows_data();
    void translationTellingRows();
};

void ProtocolTest::buildsUrls_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ipv4 with port") << "192.168.1.100:8443" << "api/v1/auth/health"
                                    << "https://192.168.1.100:8443/api/v1/auth/health";
    // When the address carries no port, 443 is written into the URL. Comparing the string form
    // means that explicit ":443" must be present.
    QTest::newRow("domain without port") << "vdi.example.com" << "api/v1/auth/login"
                                         << "https://vdi.example.com:443/api/v1/auth/login";
    QTest::newRow("http prefix still https") << "http://vdi.example.com:8080" << "api/v1/auth/health"
                                             << "https://vdi.example.com:8080/api/v1/auth/health";
    QTest::newRow("https prefix kept") << "https://10.0.0.5" << "api/v1/users/heartbeat"
                                       << "https://10.0.0.5:443/api/v1/users/heartbeat";
    // Exactly one slash joins address and path, whether the slash comes from the path (this row)
    // or from the address (the trailing-slash row below).
    QTest::newRow("leading slash not doubled") << "10.0.0.5:9000" << "/api/v1/vm/7/shutdown"
                                               << "https://10.0.0.5:9000/api/v1/vm/7/shutdown";
    QTest::newRow("surrounding spaces trimmed") << "  10.0.0.5:9000  " << "api/v1/vm/7/start"
                                                << "https://10.0.0.5:9000/api/v1/vm/7/start";
    QTest::newRow("trailing slash in address") << "127.0.0.1:8443/" << "api/v1/auth/health"
                                               << "https://127.0.0.1:8443/api/v1/auth/health";
}

void ProtocolTest::buildsUrls()
{
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The check is on toString(), so the exact text matters, including the default port and the
    // single slash.
    QCOMPARE(vdi::buildApiUrl(server, path).toString(), expected);
}

void ProtocolTest::validatesAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("accepted");
    // Only accepted rows compare against this column, so the empty strings in rejected rows are
    // never read.
    QTest::addColumn<QString>("normalised");

    QTest::newRow("ipv4 with port") << "192.168.1.100:8443" << true << "192.168.1.100:8443";
    // Normalising an address without a port appends ":443", matching what buildApiUrl puts into
    // URLs.
    QTest::newRow("ipv4 without port") << "192.168.1.100" << true << "192.168.1.100:443";
    QTest::newRow("ipv4 trimmed") << "  10.1.2.3  " << true << "10.1.2.3:443";
    QTest::newRow("octet above 255") << "192.168.1.256" << false << "";
    QTest::newRow("octet above 255 with port") << "300.1.1.1:80" << false << "";
    QTest::newRow("domain without port") << "vdi.example.com" << true << "vdi.example.com:443";
    // These two rows expect the port to be limited by digit count, not by numeric range: 99999 is
    // accepted unchanged while 123456 is refused.
    QTest::newRow("domain with port 99999") << "vdi.example.com:99999" << true << "vdi.example.com:99999";
    QTest::newRow("port of six digits") << "vdi.example.com:123456" << false << "";
    // A host name needs at least one dot, with or without a port, so a bare single-label name is
    // refused.
    QTest::newRow("name without dot") << "localhost" << false << "";
    QTest::newRow("name without dot with port") << "localhost:8443" << false << "";
    // The last label must be longer than one letter.
    QTest::newRow("final label of one letter") << "vdi.example.c" << false << "";
    // Slashes and schemes are refused here, although buildApiUrl above tolerates both.
    QTest::newRow("trailing slash") << "vdi.example.com/" << false << "";
    QTest::newRow("ipv4 with trailing slash") << "10.0.0.1:8443/" << false << "";
    QTest::newRow("https scheme") << "https://vdi.example.com" << false << "";
    QTest::newRow("http scheme") << "http://10.0.0.1:8080" << false << "";
    QTest::newRow("other scheme anywhere") << "vdi.example.com:443://x" << false << "";
    QTest::newRow("label starting with hyphen") << "-vdi.example.com" << false << "";
}

void ProtocolTest::validatesAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, accepted);
    QFETCH(QString, normalised);
    // The function takes the string by reference and overwrites it with the normalised form on
    // success. A separate variable keeps the fetched row value apart from the one being rewritten.
    QString value = address;
    QCOMPARE(vdi::validateAndNormalizeServer(value), accepted);
    // What the function leaves in the string after a refusal is not checked.
    if (accepted)
        QCOMPARE(value, normalised);
}

void ProtocolTest::classifiesBodies_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");

    // ReplyKind is stored and compared as int so that the enum fits a plain int column. Code 0
    // means Success, and any other number means Refusal with that code.
    QTest::newRow("success") << QByteArray(R"({"code":0,"data":{}})") << int(vdi::ReplyKind::Success) << 0;
    QTest::newRow("refusal") << QByteArray(R"({"code":1,"message":"no"})") << int(vdi::ReplyKind::Refusal) << 1;
    QTest::newRow("locked") << QByteArray(R"({"code":423})") << int(vdi::ReplyKind::Refusal) << 423;
    // An absent "code" is a Refusal, yet the reported code is still 0. The kind therefore
    // separates a missing key from an explicit zero.
    QTest::newRow("missing code is a refusal") << QByteArray(R"({"data":{}})") << int(vdi::ReplyKind::Refusal) << 0;
    // A string "7" is not read as a number. It yields code 0 and therefore Success, unlike the
    // missing-key row above.
    QTest::newRow("non-numeric code reads as 0") << QByteArray(R"({"code":"7"})") << int(vdi::ReplyKind::Success) << 0;
    // Anything that does not parse to a JSON object is Malformed with code 0: a top-level array,
    // plain text, truncated JSON or an empty body.
    QTest::newRow("array is malformed") << QByteArray(R"([1,2])") << int(vdi::ReplyKind::Malformed) << 0;
    QTest::newRow("not JSON") << QByteArray("ok") << int(vdi::ReplyKind::Malformed) << 0;
    QTest::newRow("truncated") << QByteArray(R"({"code":0,"data":[)") << int(vdi::ReplyKind::Malformed) << 0;
    QTest::newRow("empty") << QByteArray() << int(vdi::ReplyKind::Malformed) << 0;
}

void ProtocolTest::classifiesBodies()
{
    QFETCH(QByteArray, body);
    QFETCH(int, kind);
    QFETCH(int, code);
    const vdi::ClassifiedReply result = vdi::classifyBody(body);
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.code, code);
}

void ProtocolTest::translationTableIsComplete()
{
    // These are the keys every language must supply.
    static const char* const keys[] = {
        "title", "server", "username", "password", "remember_password", "auto_login", "login", "logging_in",
        "network_error", "alert_title", "enter_server_address", "enter_username", "enter_password", "success",
        "login_success", "login_failed", "server_unreachable", "invalid_server_format", "invalid_username_password",
        "account_locked", "token_expired", "vm_list_title", "back", "refresh", "server_error", "start", "stop",
        "restart", "restore", "connect", "start_vm", "stop_vm", "restart_vm", "restore_vm", "connect_vm",
        "connect_failed", "connect_success", "disconnect", "status_running", "status_stopped", "status_paused",
        "status_unknown", "change_password", "enter_new_password", "enter_new_password_again", "confirm", "cancel",
        "password_cannot_be_empty", "passwords_do_not_match", "change_password_success", "change_password_failed",
        "please_login_first", "network_error_try_again", "server_response_error"};
    // Pins the list length at 54, so dropping a key from the list by accident fails here instead
    // of silently weakening the checks.
    QCOMPARE(std::size(keys), std::size_t(54));

    const auto table = vdi::builtinTranslations();
    const QStringList languages{"en_US", "zh_CN", "zh_TW", "ja_JP"};
    // The expected list is alphabetical, not in the order of `languages`, so the table must report
    // its languages in sorted order and no others.
    QCOMPARE(table.keys(), QStringList({"en_US", "ja_JP", "zh_CN", "zh_TW"}));
    // The English key set is the reference. Each language's full set is compared with it below.
    const QSet<QString> englishKeys(table.value("en_US").keyBegin(), table.value("en_US").keyEnd());
    for (const QString& language : languages) {
        const auto& texts = table.value(language);
        for (const char* key : keys) {
            // The presence checks only catch missing keys. The set comparison further down also
            // catches extra keys that English lacks.
            QVERIFY2(texts.contains(QLatin1String(key)), qPrintable(language + ": missing " + key));
            QVERIFY2(!texts.value(QLatin1String(key)).isEmpty(), qPrintable(language + ": empty " + key));
        }
        const QSet<QString> languageKeys(texts.keyBegin(), texts.keyEnd());
        QCOMPARE(languageKeys, englishKeys);
        // Every translation of the format error must quote both example addresses, and the lock
        // message must mention 30. This keeps those figures identical across languages.
        QVERIFY2(texts.value("invalid_server_format").contains("vdi.example.com")
                     && texts.value("invalid_server_format").contains("192.168.1.100"),
                 qPrintable(language));
        QVERIFY2(texts.value("account_locked").contains("30"), qPrintable(language));
    }
    // Only English is pinned word for word at the start and end of this message. The other
    // languages are checked just for the two addresses.
    QVERIFY(table.value("en_US").value("invalid_server_format")
                .startsWith("Invalid server address format. Please enter domain or IP (e.g., "));
    QVERIFY(table.value("en_US").value("invalid_server_format").endsWith(")"));
}

void ProtocolTest::translationTellingRows_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("texts");  // en_US, zh_CN, zh_TW, ja_JP

    // These rows are chosen because the languages differ, e.g. zh_CN "登录" against zh_TW "登入".
    // alert_title shows that identical texts are allowed.
    QTest::newRow("title") << "title" << QStringList{"VDI Login", "VDI 登录", "VDI 登入", "VDI ログイン"};
    QTest::newRow("login") << "login" << QStringList{"Login", "登录", "登入", "ログイン"};
    QTest::newRow("alert_title") << "alert_title" << QStringList{"Alert", "提示", "提示", "警告"};
    QTest::newRow("stop") << "stop" << QStringList{"Shutdown", "关机", "關機", "停止"};
    QTest::newRow("status_stopped") << "status_stopped" << QStringList{"Stopped", "已关机", "已關機", "停止中"};
    QTest::newRow("token_expired") << "token_expired"
                                   << QStringList{"Token expired, please login again", "Token已过期，请重新登录",
                                                  "Token已過期，請重新登入",
                                                  "トークンの有効期限が切れました。再度ログインしてください"};
}

void ProtocolTest::translationTellingRows()
{
    QFETCH(QString, key);
    QFETCH(QStringList, texts);
    const auto table = vdi::builtinTranslations();
    const QStringList languages{"en_US", "zh_CN", "zh_TW", "ja_JP"};
    // The index pairs `languages` with `texts`, so both must follow the order in the column
    // comment. A missing key yields an empty string, and the compare then fails.
    for (int i = 0; i < languages.size(); ++i)
        QCOMPARE(table.value(languages[i]).value(key), texts[i]);
}

// Runs the tests with a core application and no widgets, matching tests that need no window. The
// moc include is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(ProtocolTest)
#include "protocol_test.moc"
