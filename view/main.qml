import QtQuick
import QtQuick.Controls
import QtQuick.Window
import MyTestApp

Window {
    id: root
    visible: true
    title: qsTr("VDI Client")
    color: "black"
    minimumWidth: 650
    minimumHeight: 550
    visibility: Window.FullScreen

    property bool isFullscreen: true

    function toggleDisplayMode() {
        if (isFullscreen)
            exitFullscreen()
        else
            enterFullscreen()
    }

    function enterFullscreen() {
        isFullscreen = true
        root.showFullScreen()
    }

    function exitFullscreen() {
        isFullscreen = false
        root.showNormal()
        // Straight to a large normal window, never through the maximised state: a Wayland
        // compositor may lock the width of a window restored from maximised.
        width = Math.round(Screen.desktopAvailableWidth * 0.95)
        height = Math.round(Screen.desktopAvailableHeight * 0.95)
    }

    // Nudging the width once after the window becomes normal releases that same lock.
    onVisibilityChanged: function(visibility) {
        if (visibility === Window.Windowed)
            Qt.callLater(widthUnlockGrow)
    }
    function widthUnlockGrow() {
        root.width = root.width + 1
        Qt.callLater(widthUnlockShrink)
    }
    function widthUnlockShrink() {
        root.width = root.width - 1
    }

    RdpViewItem {
        id: rdpItem
        objectName: "rdpViewItem"
        anchors.fill: parent
        focus: true
        fullscreen: root.isFullscreen
    }

    Component.onCompleted: {
        // Plain assignments: the user's later resizing must not be undone by a binding.
        width = Screen.desktopAvailableWidth * 0.8
        height = Screen.desktopAvailableHeight * 0.8
        // Next turn, once the scene graph has its surface.
        Qt.callLater(rdpItem.startConnection)
    }
}
