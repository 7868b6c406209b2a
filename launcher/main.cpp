#include "loginwindow.h"
#include "protocol.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // A private CA (test or in-house server) is trusted in addition to the system's authorities.
    vdi::installExtraCaFromEnvironment();

    LoginWindow window;
    window.showMaximized();
    return app.exec();
}
