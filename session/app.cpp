// Program entry: logging, the Qt Quick application with its scene, the client context, the GUI
// event loop, and the session's stop at the end.
#include "session/client.h"
#include "session/globals.h"
#include "session/log.h"
#include "session/session.h"
#include "usb/usb-manager.h"
#include "usb/usb-session-link.h"
#include "view/rdpviewitem.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QtGlobal>

#include <winpr/wlog.h>

// scene is the URL text of the QML file to load. The function returns the event loop's exit code,
// or -1 when the scene fails to load or has no RdpViewItem named "rdpViewItem".
int run_client(int argc, char** argv, const char* scene)
{
    // The WinPR root logger is limited to warnings before the program's own logging starts.
    WLog_SetLogLevel(WLog_GetRoot(), WLOG_WARN);
    zarn::log::init();
    QGuiApplication::setDesktopFileName(QStringLiteral("zarn-client"));
    // The render node draws with raw GL calls.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);

    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    // The USB manager is created before the scene loads, so the "usbManager" context property
    // already exists when the QML binds to it.
    g_usbManager = std::make_unique<USBManager>();
    engine.rootContext()->setContextProperty(QStringLiteral("usbManager"), g_usbManager.get());
    connect_usb_reconnect(g_usbManager.get());

    const QUrl url(QString::fromUtf8(scene));
    // The queued handler ends the loop with -1 if the root object of this scene fails to be
    // created.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject* obj, const QUrl& objUrl) {
            if (obj == nullptr && url == objUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(url);
    if (engine.rootObjects().isEmpty()) {
        qWarning("Failed to load QML file.");
        // stop() runs on every exit path, including both early failures.
        stop();
        return -1;
    }
    g_rdpViewItem = engine.rootObjects().first()->findChild<RdpViewItem*>(
        QStringLiteral("rdpViewItem"), Qt::FindChildrenRecursively);
    if (g_rdpViewItem == nullptr) {
        qWarning("Failed to find RdpViewItem in QML.");
        stop();
        return -1;
    }

    // The client context and the view item are linked both ways before the event loop starts.
    g_client = std::make_shared<zarn::client_t>();
    g_rdpViewItem->set_zarnclient_context(g_client);
    g_client->view_item = g_rdpViewItem;

    const int result = app.exec();
    stop();
    return result;
}
