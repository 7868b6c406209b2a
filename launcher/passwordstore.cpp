/*
 * Keeps one login password in the desktop's secret store through QtKeychain, under a fixed service
 * name and key. read blocks in a local event loop until the job finishes or the time-out passes,
 * and reports found and reachable separately. write and remove run asynchronously. Each increments
 * pending, the finished handler calls jobDone, and idle is emitted when the count returns to zero.
 * writeFinished reports only whether a write succeeded. setInsecureFallback(false) on every job
 * rules out QtKeychain's non-secret fallback storage.
 */
#include "passwordstore.h"

#include <QEventLoop>
#include <QTimer>
#include <QtDebug>

#include <qt6keychain/keychain.h>

namespace vdi {

const QString PasswordStore::serviceName = QStringLiteral("VDIClient");
const QString PasswordStore::entryKey = QStringLiteral("Login/password");

PasswordStore::PasswordStore(QObject* parent) : QObject(parent) {}

PasswordStore::ReadResult PasswordStore::read(int timeoutMs)
{
    ReadResult result;
    auto* job = new QKeychain::ReadPasswordJob(serviceName, this);
    // Auto-delete is off so the job still exists after finishing, because its error and text are
    // read below.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(entryKey);

    QEventLoop loop;
    bool finished = false;
    connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    // The timer is parented to the loop and ends the wait after timeoutMs, even if the store never
    // answers.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    // A job may finish during start(); entering the loop then would wait for the time-out for
    // nothing.
    if (!finished)
        loop.exec();

    // On time-out the result is returned as constructed, so callers cannot tell a slow store from
    // a missing one.
    if (!finished) {
        qWarning() << "PasswordStore::read: the secret store did not answer in time";
        // The job may still finish later; it is parented and deletes itself then.
        connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
        return result;
    }
    if (job->error() == QKeychain::NoError) {
        result.found = true;
        result.reachable = true;
        result.password = job->textData();
    } else if (job->error() == QKeychain::EntryNotFound) {
        result.reachable = true;
    } else {
        qWarning() << "PasswordStore::read: secret store unavailable:" << job->errorString();
    }
    job->deleteLater();
    return result;
}

void PasswordStore::write(const QString& password)
{
    auto* job = new QKeychain::WritePasswordJob(serviceName, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryKey);
    job->setTextData(password);
    // pending is incremented before start, so that jobDone's decrement always has a matching
    // increment.
    ++pending;
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* done) {
        const bool ok = done->error() == QKeychain::NoError;
        if (!ok)
            qWarning() << "PasswordStore::write: password not stored:" << done->errorString();
        emit writeFinished(ok);
        jobDone();
    });
    job->start();
}

void PasswordStore::remove()
{
    auto* job = new QKeychain::DeletePasswordJob(serviceName, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entryKey);
    ++pending;
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* done) {
        if (done->error() != QKeychain::NoError && done->error() != QKeychain::EntryNotFound)
            qInfo() << "PasswordStore::remove:" << done->errorString();
        jobDone();
    });
    job->start();
}

void PasswordStore::jobDone()
{
    if (--pending == 0)
        emit idle();
}

} // namespace vdi
