import QtQuick
import QtQuick.Window
import MyTestApp

// A scene whose view item has another name: the program must not start a session.
Window {
    visible: false
    RdpViewItem {
        objectName: "somethingElse"
    }
}
