// zarn-client as shipped, with one addition for the end-to-end test: a Ctrl+Alt+Del request
// file. When the file named by ZARN_TEST_CAD_REQUEST appears while a session is live, it is
// removed and the view item sends Ctrl+Alt+Del, exactly as the toolbar's button asks for it.
// This keeps the test of what reaches the server independent of the toolbar's layout.
#include "session/globals.h"
#include "session/session.h"
#include "view/rdpviewitem.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(MyTestAppPlugin)

namespace {

void watch_cad_requests()
{
    const QString path = qEnvironmentVariable("ZARN_TEST_CAD_REQUEST");
    if (path.isEmpty())
        return;
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, [path] {
        if (g_rdpViewItem == nullptr || g_rdpViewItem->sessionContext() == nullptr)
            return;
        if (!QFile::exists(path) || !QFile::remove(path))
            return;
        g_rdpViewItem->sendCtrlAltDelete();
    });
    timer->start();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watch_cad_requests)

int main(int argc, char** argv)
{
    save_and_hide_command_line(argc, argv);
    return run_client(argc, argv, "qrc:/MyTestApp/main.qml");
}
