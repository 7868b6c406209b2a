// Test entry: a GUI application object (the view item needs one) around GoogleTest.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "session/log.h"
#include "session/session.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Nothing here draws; test discovery runs without the test environment, so default to the
    // display-less platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    zarn::log::init();
    // As the session thread does before it creates its instance.
    install_addin_provider();
    return RUN_ALL_TESTS();
}
