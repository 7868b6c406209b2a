#include <QCoreApplication>

#include <gtest/gtest.h>

// The manager is a QObject whose hot-plug hand-off is a queued call, so the
// tests run with an application object on the main thread.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
