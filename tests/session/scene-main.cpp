// zarn-client's entry with another scene, to see how start-up fails when the scene is broken.
// Usage: scene-check SCENE_URL [client options...]
#include "session/session.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MyTestAppPlugin)

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* scene = argv[1];
    save_and_hide_command_line(argc - 1, argv + 1);
    return run_client(argc - 1, argv + 1, scene);
}
