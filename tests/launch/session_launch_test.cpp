// The launcher's session-launch helpers: argument building, bin-directory search,
// template saving and credential masking.

#include "session-launch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- captured log lines

std::mutex g_logMutex;
// Text of every Qt message received while a LogCapture is installed, guarded by g_logMutex.
std::vector<std::string> g_logLines;

// The message type and context are dropped, so tests can only search the text.
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard lock(g_logMutex);
    g_logLines.push_back(text.toStdString());
}

class LogCapture
{
public:
    LogCapture()
    {
        {
            std::lock_guard lock(g_logMutex);
            // Cleared before the handler goes in, so lines from an earlier test never show up;
            // nested captures would share this one list.
            g_logLines.clear();
        }
        // The old handler is kept so the destructor can reinstall it.
        previous_ = qInstallMessageHandler(captureMessage);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }

    [[nodiscard]] std::vector<std::string> lines() const
    {
        std::lock_guard lock(g_logMutex);
        return g_logLines;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

// Ends each line with a newline, so one find() searches every line; {"a","b"} gives "a\nb\n".
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// ---------------------------------------------------------------- argument builder

const QString kTemplate = QStringLiteral("/data/vdi-launcher/template.rdp");
const QString kHome = QStringLiteral("/home/alice");

// A fixed environment instead of the process one keeps expansion results the same on every
// machine. EMPTY is set to an empty value, INDIRECT holds a reference as its value, and SPACED
// holds a space, each for the table row that tests it.
QProcessEnvironment testEnvironment()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), kHome);
    env.insert(QStringLiteral("USER"), QStringLiteral("alice"));
    env.insert(QStringLiteral("EMPTY"), QString());
    env.insert(QStringLiteral("INDIRECT"), QStringLiteral("$USER"));
    env.insert(QStringLiteral("SPACED"), QStringLiteral("two words"));
    return env;
}

// An expected value of nullopt means buildClientArguments must return no list at all.
struct ArgumentCase {
    const char* name;
    QString command;
    std::optional<QStringList> expected;
};

// Makes GoogleTest print a failing row by its name instead of dumping its bytes.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

// Each table row is reported under its own name.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    // The row name is used as given, so every name in a table must be unique and a valid test
    // identifier.
    return info.param.name;
}

class ArgumentBuilder : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentBuilder, BuildsTheChildArgumentList)
{
    const ArgumentCase& c = GetParam();
    const SessionLaunch::ArgumentContext context{kTemplate, kHome, testEnvironment()};
    const std::optional<QStringList> got = SessionLaunch::buildClientArguments(c.command, context);
    // Presence is compared first, so expected is only dereferenced when both sides hold a list.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.command.toStdString();
    if (got) {
        // Joining with '|' puts each list on one readable line in a failure message.
        EXPECT_EQ(got->join(QLatin1Char('|')).toStdString(), c.expected->join(QLatin1Char('|')).toStdString());
    }
}

// Every expected list in the table ends with F. The rows show that the first word is dropped, any
// word containing "template.rdp" becomes the template path, and a leading tilde becomes the home
// directory. $NAME and ${NAME} expand only when the variable is set and not empty. Only spaces
// split words.
const QString T = kTemplate;
const QString F = QStringLiteral("/f");

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentBuilder,
    ::testing::Values(
        ArgumentCase{"four_words", "xfreerdp template.rdp /u:alice /v:10.1.2.3:3389",
                     QStringList{T, "/u:alice", "/v:10.1.2.3:3389", F}},
        ArgumentCase{"first_word_dropped_whatever_it_says", "/v:should-vanish /cert:ignore",
                     QStringList{"/cert:ignore", F}},
        ArgumentCase{"only_a_program_name", "zarn-client", QStringList{F}},
        ArgumentCase{"word_containing_template_replaced_whole", "c /load:C:\\conf\\template.rdp.bak x",
                     QStringList{T, "x", F}},
        ArgumentCase{"template_marker_is_case_sensitive", "c Template.RDP", QStringList{"Template.RDP", F}},
        ArgumentCase{"tilde_at_start", "c ~/docs", QStringList{kHome + "/docs", F}},
        ArgumentCase{"tilde_alone", "c ~", QStringList{kHome, F}},
        ArgumentCase{"tilde_in_middle_unchanged", "c /drive:docs,~/docs a~b", QStringList{"/drive:docs,~/docs", "a~b", F}},
        ArgumentCase{"tilde_word_with_template_becomes_template", "c ~/template.rdp", QStringList{T, F}},
        ArgumentCase{"plain_reference", "c $HOME/x", QStringList{kHome + "/x", F}},
        ArgumentCase{"braced_reference", "c ${HOME}/x", QStringList{kHome + "/x", F}},
        ArgumentCase{"opening_brace_only", "c ${HOME/x", QStringList{kHome + "/x", F}},
        ArgumentCase{"closing_brace_only", "c $HOME}/x", QStringList{kHome + "/x", F}},
        ArgumentCase{"several_references_in_one_word", "c /u:$USER@${HOME}", QStringList{"/u:alice@" + kHome, F}},
        ArgumentCase{"unset_stays_as_written", "c $NOT_SET_ANYWHERE ${NOT_SET_ANYWHERE}",
                     QStringList{"$NOT_SET_ANYWHERE", "${NOT_SET_ANYWHERE}", F}},
        ArgumentCase{"empty_stays_as_written", "c $EMPTY ${EMPTY}x", QStringList{"$EMPTY", "${EMPTY}x", F}},
        ArgumentCase{"empty_then_set", "c $EMPTY$USER", QStringList{"$EMPTYalice", F}},
        ArgumentCase{"dollar_before_reference", "c $$HOME", QStringList{"$" + kHome, F}},
        ArgumentCase{"name_extends_over_letters", "c $USERx ${USER}x", QStringList{"$USERx", "alicex", F}},
        ArgumentCase{"name_cannot_start_with_digit", "c $1USER", QStringList{"$1USER", F}},
        ArgumentCase{"value_is_not_expanded_again", "c $INDIRECT", QStringList{"$USER", F}},
        ArgumentCase{"value_with_space_stays_one_argument", "c /p:$SPACED", QStringList{"/p:two words", F}},
        ArgumentCase{"several_spaces_give_no_empty_arguments", "  c   a    b  ", QStringList{"a", "b", F}},
        ArgumentCase{"tab_is_not_a_separator", "c a\tb", QStringList{"a\tb", F}},
        ArgumentCase{"only_spaces_is_empty", "     ", std::nullopt},
        ArgumentCase{"empty_command_is_empty", "", std::nullopt}),
    caseName<ArgumentCase>);

TEST(VarRe, IsCompiledOnceAndValid)
{
    // The address check shows varRe() hands out one shared object on every call; group 1 is the
    // bare name and group 0 the whole reference with its braces.
    const QRegularExpression& a = SessionLaunch::varRe();
    EXPECT_TRUE(a.isValid());
    EXPECT_EQ(&a, &SessionLaunch::varRe());
    const auto m = a.match(QStringLiteral("x${A_1}y"));
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(1).toStdString(), "A_1");
    EXPECT_EQ(m.captured(0).toStdString(), "${A_1}");
}

// ---------------------------------------------------------------- bin directory search

class BinDirectory : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
    QString mk(const QString& rel)
    {
        // mkpath creates every missing level; on failure the error is recorded but the path is
        // still returned.
        const QString p = tmp.filePath(rel);
        EXPECT_TRUE(QDir().mkpath(p)) << p.toStdString();
        return p;
    }
    QTemporaryDir tmp;
};

TEST_F(BinDirectory, OwnDirectoryWins)
{
    // The app directory's own "bin" is checked before its parent's, so the deeper match wins here.
    const QString app = mk("a/b/c");
    mk("a/b/c/bin");
    mk("a/bin");
    EXPECT_EQ(SessionLaunch::findBinDirectory(app).toStdString(), tmp.filePath("a/b/c/bin").toStdString());
}

TEST_F(BinDirectory, NearestAncestorWins)
{
    const QString app = mk("a/b/c");
    mk("a/b/bin");
    mk("a/bin");
    EXPECT_EQ(SessionLaunch::findBinDirectory(app).toStdString(), tmp.filePath("a/b/bin").toStdString());
}

TEST_F(BinDirectory, InstalledLayoutFindsItsOwnBin)
{
    // <prefix>/bin/vdi-launcher: its directory has no "bin" inside, its parent does.
    const QString app = mk("prefix/bin");
    // The app directory prefix/bin has no "bin" child, so the search moves to prefix, whose "bin"
    // entry is the app directory itself.
    EXPECT_EQ(SessionLaunch::findBinDirectory(app).toStdString(), tmp.filePath("prefix/bin").toStdString());
}

TEST_F(BinDirectory, AnyEntryNamedBinCounts)
{
    const QString app = mk("a/b");
    // A plain file named "bin" is accepted, so the search tests only that the entry exists, not
    // that it is a directory.
    QFile file(tmp.filePath("a/bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(SessionLaunch::findBinDirectory(app).toStdString(), tmp.filePath("a/bin").toStdString());
}

TEST_F(BinDirectory, SearchReachesTheRootDirectory)
{
    if (!QFileInfo::exists(QStringLiteral("/bin")))
        GTEST_SKIP() << "no /bin on this system";
    // Nothing between the temporary tree and the root holds a "bin" entry.
    for (QDir d(tmp.path()); !d.isRoot(); d.cdUp())
        if (QFileInfo::exists(d.filePath(QStringLiteral("bin"))))
            GTEST_SKIP() << "an ancestor of the temporary directory has a bin entry";
    // Reached only when no ancestor of the temporary tree has a "bin", so the walk must go all the
    // way up to "/".
    EXPECT_EQ(SessionLaunch::findBinDirectory(mk("x/y")).toStdString(), "/bin");
}

TEST_F(BinDirectory, FallsBackToAppDirBinWhenNothingIsFound)
{
    // A directory that cannot be left upwards (its parent does not exist) has no ancestors to search.
    const QString app = tmp.filePath("gone/app");
    // The app path is never created, and the expected result is the app path with "/bin" appended.
    EXPECT_EQ(SessionLaunch::findBinDirectory(app).toStdString(), (app + "/bin").toStdString());
}

// ---------------------------------------------------------------- trusted client program

struct TrustCase {
    const char* name;
    // dirMode is applied to the directory holding the program, and fileMode to the program itself.
    mode_t dirMode;
    mode_t fileMode;
    int fileOwner;  // -1: ours; otherwise this uid
    int fileGroup;  // -1: ours; otherwise this gid
    bool expected;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class TrustedProgram : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustedProgram, DecidesByOwnerAndWriteBits)
{
    const TrustCase& c = GetParam();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString dir = tmp.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString program = dir + "/zarn-client";
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    // chown runs only for rows that ask for another owner or group; passing -1 leaves that id
    // unchanged, and non-root runs skip those rows.
    if (c.fileOwner >= 0 || c.fileGroup >= 0) {
        if (::geteuid() != 0)
            GTEST_SKIP() << "changing owners needs root";
        ASSERT_EQ(::chown(QFile::encodeName(program).constData(), c.fileOwner >= 0 ? uid_t(c.fileOwner) : uid_t(-1),
                          c.fileGroup >= 0 ? gid_t(c.fileGroup) : gid_t(-1)), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), c.fileMode), 0);
    // The directory mode is set last and put back to 0755 after the check, so the temporary tree
    // can still be removed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), c.dirMode), 0);
    EXPECT_EQ(SessionLaunch::isTrustedProgram(program), c.expected);
    ::chmod(QFile::encodeName(dir).constData(), 0755);
}

// A world-writable file or a non-sticky world-writable directory is refused. A sticky one is
// accepted, and group write counts only when the group is ours.
INSTANTIATE_TEST_SUITE_P(
    Table, TrustedProgram,
    ::testing::Values(
        TrustCase{"ours_and_closed", 0755, 0755, -1, -1, true},
        TrustCase{"world_writable_file", 0755, 0757, -1, -1, false},
        TrustCase{"world_writable_directory", 0777, 0755, -1, -1, false},
        TrustCase{"sticky_world_writable_directory", 01777, 0755, -1, -1, true},
        TrustCase{"group_writable_with_our_group", 0755, 0775, -1, -1, true},
        TrustCase{"group_writable_with_another_group", 0755, 0775, -1, 54321, false},
        TrustCase{"owned_by_another_user", 0755, 0755, 54321, -1, false}),
    caseName<TrustCase>);

TEST(TrustedProgramPath, MissingProgramIsLeftToTheStart)
{
    QTemporaryDir tmp;
    // Nothing is created here, and a missing program is expected to give true.
    EXPECT_TRUE(SessionLaunch::isTrustedProgram(tmp.filePath("bin/zarn-client")));
}

TEST(TrustedProgramPath, LinkIntoAnOpenDirectoryIsRefused)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("open")));
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("bin")));
    const QString target = tmp.filePath("open/zarn-client");
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tmp.filePath("open")).constData(), 0777), 0);
    ASSERT_TRUE(QFile::link(target, tmp.filePath("bin/zarn-client")));
    // The link itself sits in a closed directory, so the refusal shows the check looks at the
    // target's directory.
    EXPECT_FALSE(SessionLaunch::isTrustedProgram(tmp.filePath("bin/zarn-client")));
}

// ---------------------------------------------------------------- template file

class TemplateFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        // A permissive umask must not make the template readable by others.
        oldMask = ::umask(0);
    }
    void TearDown() override { ::umask(oldMask); }

    static mode_t modeOf(const QString& path)
    {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        return st.st_mode & 07777;
    }
    static QByteArray contentOf(const QString& path)
    {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QTemporaryDir tmp;
    mode_t oldMask = 022;
};

TEST_F(TemplateFile, CreatesMissingDirectoriesAndWritesOwnerOnly)
{
    const QString path = tmp.filePath("data/vdi-launcher/template.rdp");
    const QByteArray data("full address:s:127.0.0.1\r\nusername:s:alice\r\n");
    LogCapture log;
    // With umask 0 the file still has to end up 0600, and the missing data/vdi-launcher
    // directories have to be created.
    ASSERT_TRUE(SessionLaunch::saveTemplate(path, data));
    EXPECT_EQ(contentOf(path), data);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_NE(joined(log.lines()).find("onVmRdpFileReply: file saved successfully"), std::string::npos);
}

TEST_F(TemplateFile, ReplacesAnOlderWorldReadableFile)
{
    const QString path = tmp.filePath("template.rdp");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A 4096-byte older file checks that the new content replaces it fully, with no old bytes
        // left after the five new ones.
        f.write(QByteArray(4096, 'x'));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const QByteArray data("short");
    ASSERT_TRUE(SessionLaunch::saveTemplate(path, data));
    EXPECT_EQ(contentOf(path), data);
    EXPECT_EQ(modeOf(path), mode_t(0600));
}

TEST_F(TemplateFile, ZeroBytesGiveAnEmptyFile)
{
    const QString path = tmp.filePath("template.rdp");
    // An empty byte array must still create the file.
    ASSERT_TRUE(SessionLaunch::saveTemplate(path, QByteArray()));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(QFileInfo(path).size(), 0);
}

struct FailureCase {
    const char* name;
    const char* linkTarget;  // the template path is made a symbolic link to this (nullptr: a directory)
    const char* expectedLine;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Reuses TemplateFile's temporary directory and umask handling and adds the table parameter.
class TemplateFailure : public TemplateFile, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TemplateFailure, LogsItsLineAndFails)
{
    const FailureCase& c = GetParam();
    const QString path = tmp.filePath("template.rdp");
    if (c.linkTarget == nullptr) {
        // A directory at the template path makes opening it for writing fail.
        ASSERT_TRUE(QDir().mkpath(path));
    } else {
        if (!QFileInfo::exists(QString::fromLatin1(c.linkTarget)))
            GTEST_SKIP() << c.linkTarget << " missing";
        ASSERT_TRUE(QFile::link(QString::fromLatin1(c.linkTarget), path));
    }
    // The device's mode is read before saving so the end of the test can show it was not changed;
    // 0 for the directory row is never compared.
    const mode_t deviceMode = c.linkTarget ? modeOf(QString::fromLatin1(c.linkTarget)) : 0;

    LogCapture log;
    EXPECT_FALSE(SessionLaunch::saveTemplate(path, QByteArray("hello")));
    const std::string all = joined(log.lines());
    EXPECT_NE(all.find(c.expectedLine), std::string::npos) << all;
    // A failed save must not also log the success line.
    EXPECT_EQ(all.find("file saved successfully"), std::string::npos) << all;
    if (c.linkTarget != nullptr) {
        // The owner-only narrowing is for regular files, never devices.
        EXPECT_EQ(modeOf(QString::fromLatin1(c.linkTarget)), deviceMode);
    }
}

// /dev/null takes the five bytes of "hello" but the size stays 0, which gives the mismatch line;
// /dev/full fails when flushed.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateFailure,
    ::testing::Values(
        FailureCase{"path_is_a_directory", nullptr, "onVmRdpFileReply: failed to open file for writing"},
        FailureCase{"device_swallows_the_data", "/dev/null",
                    "onVmRdpFileReply: file size mismatch, actual = 0 expected = 5"},
        FailureCase{"device_is_full", "/dev/full", "onVmRdpFileReply: failed to flush file"}),
    caseName<FailureCase>);

// ---------------------------------------------------------------- credential masking

const std::string kMask = SessionLaunch::credentialMask;

struct MaskCase {
    const char* name;
    QString command;
    std::string expected;
    // Each of these must be absent from the masked text, beyond the exact match on the expected
    // string.
    std::vector<std::string> secrets;  // none of these may survive
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class CommandMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CommandMask, HidesCredentialValuesOnly)
{
    const MaskCase& c = GetParam();
    const std::string got = SessionLaunch::maskCommand(c.command).toStdString();
    EXPECT_EQ(got, c.expected);
    for (const auto& secret : c.secrets)
        EXPECT_EQ(got.find(secret), std::string::npos) << secret;
}

// Values of /p, /gp, /gat and /pth are masked in any letter case, as are the p: and access-token:
// parts of /gateway. A quoted value loses each of its words, so "my pass word" becomes three
// masks. Look-alike options, an empty value and a bare /p stay as written, and so does the
// spacing.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandMask,
    ::testing::Values(
        MaskCase{"password", "zarn template.rdp /u:alice /p:S3cret! /v:h",
                 "zarn template.rdp /u:alice /p:" + kMask + " /v:h", {"S3cret"}},
        MaskCase{"all_four_options", "c /p:aa1 /gp:bb2 /gat:cc3 /pth:dd4",
                 "c /p:" + kMask + " /gp:" + kMask + " /gat:" + kMask + " /pth:" + kMask, {"aa1", "bb2", "cc3", "dd4"}},
        MaskCase{"value_with_leading_slash", "c /p:/etc/x", "c /p:" + kMask, {"/etc/x"}},
        MaskCase{"value_with_colon", "c /p:a:b", "c /p:" + kMask, {"a:b"}},
        MaskCase{"quoted_value_with_spaces", "c /p:\"my pass word\" /v:h",
                 "c /p:" + kMask + " " + kMask + " " + kMask + " /v:h", {"my", "pass", "word"}},
        MaskCase{"option_name_in_other_case", "c /P:Up", "c /P:" + kMask, {"Up"}},
        MaskCase{"gateway_secrets", "c /gateway:g:gw.example,u:bob,p:gwpw,access-token:tkn",
                 "c /gateway:g:gw.example,u:bob,p:" + kMask + ",access-token:" + kMask, {"gwpw", "tkn"}},
        MaskCase{"lookalikes_untouched", "c /port:3389 /pcb:blob /pwidth:10 /u:p:x /gpu /p",
                 "c /port:3389 /pcb:blob /pwidth:10 /u:p:x /gpu /p", {}},
        MaskCase{"empty_value_untouched", "c /p: /v:h", "c /p: /v:h", {}},
        MaskCase{"spacing_kept", "c  /p:x1   /v:h", "c  /p:" + kMask + "   /v:h", {"x1"}}),
    caseName<MaskCase>);

TEST(ArgumentMask, HidesValuesThatContainSpacesOrStartWithSlash)
{
    // In list form one argument is one value, so "/p:two words" becomes a single mask, and a value
    // starting with '/' is masked too.
    const QStringList args{"/data/template.rdp", "/u:alice", "/p:two words", "/gp:/lead", "/v:h", "/f"};
    const QStringList masked = SessionLaunch::maskArguments(args);
    ASSERT_EQ(masked.size(), args.size());
    EXPECT_EQ(masked.join('|').toStdString(),
              "/data/template.rdp|/u:alice|/p:" + kMask + "|/gp:" + kMask + "|/v:h|/f");
}

TEST(ArgumentMask, HidesTheRestOfAQuotedValueSplitIntoWords)
{
    // A quote opened in /p:'a covers the following words up to the one that closes it, so all
    // three are masked while /v:h is kept.
    const QStringList masked = SessionLaunch::maskArguments({"/p:'a", "b", "c'", "/v:h"});
    EXPECT_EQ(masked.join('|').toStdString(), "/p:" + kMask + "|" + kMask + "|" + kMask + "|/v:h");
}

TEST(ReplyMask, HidesTheCommandCredentialsAndSecretFields)
{
    // The secret password sits inside the command string, the token in its own field, and
    // /gp:Hidden2 in an array; the port number and the non-secret options must survive masking.
    const QJsonObject reply = QJsonDocument::fromJson(
        R"({"code":0,"message":"ok","data":{"command":"zarn template.rdp /u:demo /p:TopSecret1 /v:127.0.0.1:3389",
            "token":"tok-abc","extra":["/gp:Hidden2"],"port":3389}})").object();
    const QString text = QString::fromUtf8(QJsonDocument(SessionLaunch::maskReply(reply)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(text.indexOf("TopSecret1"), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf("tok-abc"), -1) << text.toStdString();
    EXPECT_EQ(text.indexOf("Hidden2"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("/u:demo"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("/v:127.0.0.1:3389"), -1) << text.toStdString();
    EXPECT_NE(text.indexOf("\"port\":3389"), -1) << text.toStdString();
}

// ---------------------------------------------------------------- ending a child

TEST(StopChild, EndsAChildThatHonoursTerminate)
{
    QProcess p;
    p.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(p.waitForStarted(30000));
    // NotRunning right after the call shows stopChild waits for the child to end.
    SessionLaunch::stopChild(&p);
    EXPECT_EQ(p.state(), QProcess::NotRunning);
}

TEST(StopChild, KillsAChildThatIgnoresTerminate)
{
    QProcess p;
    // An ignored signal stays ignored across exec, so sleep itself ignores SIGTERM.
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 600")});
    ASSERT_TRUE(p.waitForStarted(30000));
    // The signal must be ignored before it is sent.
    ASSERT_TRUE(p.waitForReadyRead(30000));
    SessionLaunch::stopChild(&p);
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    // CrashExit shows the child ended by a signal instead of exiting on its own.
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
}

TEST(StopChild, NullAndIdleProcessesAreLeftAlone)
{
    // A null pointer and a process that was never started must both pass through without effect.
    SessionLaunch::stopChild(nullptr);
    QProcess idle;
    SessionLaunch::stopChild(&idle);
    EXPECT_EQ(idle.state(), QProcess::NotRunning);
}

} // namespace

int main(int argc, char** argv)
{
    // The application object exists for the whole run and is created before GoogleTest parses its
    // flags.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
