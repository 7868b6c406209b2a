#pragma once

#include <QObject>
#include <QString>

namespace vdi {

// The remembered login password, kept in the desktop's secret store (Secret Service through
// QtKeychain). There is deliberately no plaintext fallback: when no store is reachable the
// password is simply not remembered and the owner is told through writeFailed().
class PasswordStore : public QObject
{
    Q_OBJECT

public:
    explicit PasswordStore(QObject* parent = nullptr);

    struct ReadResult
    {
        bool found = false;      // an entry exists and was read
        bool reachable = false;  // the store answered (found or "no such entry")
        QString password;
    };

    // Reads synchronously (a bounded local event loop): the window needs the password before it
    // decides on automatic login.
    [[nodiscard]] ReadResult read(int timeoutMs = 10000);

    // Both queue a job; jobs run one after another in the order they were asked for.
    void write(const QString& password);
    void remove();

    [[nodiscard]] int pendingJobs() const { return pending; }

    static const QString serviceName;
    static const QString entryKey;

signals:
    void writeFinished(bool ok);
    void idle();

private:
    void jobDone();
    int pending = 0;
};

} // namespace vdi
