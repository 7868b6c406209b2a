/*
 * Saves and masks the command line, then runs the client with its QML scene.
 */
#include "session/session.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MyTestAppPlugin)

int main(int argc, char** argv)
{
    save_and_hide_command_line(argc, argv);
    return run_client(argc, argv, "qrc:/MyTestApp/main.qml");
}
