// The Qt Quick item that stands for the remote desktop: it owns the staging copy of the remote
// frame that the session thread fills and the GL objects the render thread draws it with, and
// it is the GUI-thread end of the session.
#pragma once

#include <QMetaObject>
#include <QQuickItem>
#include <QRunnable>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <freerdp/freerdp.h>
#include <freerdp/gdi/gdi.h>

namespace zarn {
class client_t;
}

class RdpViewItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int rdpWidth READ rdpWidth NOTIFY rdpGeometryChanged)
    Q_PROPERTY(int rdpHeight READ rdpHeight NOTIFY rdpGeometryChanged)
    Q_PROPERTY(bool fullscreen READ isFullscreen WRITE setFullscreen NOTIFY fullscreenChanged)

public:
    // Deletes the GL objects of a destroyed item on the render thread, where they were made.
    class GLResourceCleanupJob : public QRunnable {
    public:
        GLResourceCleanupJob(std::uint32_t texture, std::uint32_t program, std::uint32_t buffer);
        void run() override;
        ~GLResourceCleanupJob() override;

    private:
        std::uint32_t texture;
        std::uint32_t program;
        std::uint32_t buffer;
    };

    // What the session thread needs to know about the item's size without touching GUI state.
    struct SizeSnapshot {
        bool hasWindow = false;
        double width = 0;
        double height = 0;
        double devicePixelRatio = 1.0;
    };

    explicit RdpViewItem(QQuickItem* parent = nullptr);
    ~RdpViewItem() override;

    Q_INVOKABLE void startConnection();
    Q_INVOKABLE void notifyDisconnected();
    Q_INVOKABLE void sendCtrlAltDelete();

    int rdpWidth() const;
    int rdpHeight() const;
    bool isFullscreen() const;
    void setFullscreen(bool value);

    // Called by the session core.
    void set_zarnclient_context(std::shared_ptr<zarn::client_t> ctx);
    void setFreeRDP_context(rdp_context* ctx);
    void setRdpGeometry(int width, int height);
    void resizeStagingBuffer(std::uint32_t width, std::uint32_t height);
    void copyFrameData(const std::uint8_t* source, std::uint32_t sourceStride, int x, int y,
                       int width, int height);
    void updateGdiFrame(rdp_gdi* gdi, int x, int y, int width, int height);
    void notifyFrameResized();

    // Any thread: the item's latest size and device-pixel ratio as seen on the GUI thread.
    [[nodiscard]] SizeSnapshot sizeSnapshot() const;
    // Any thread: the live session's context, or null.
    [[nodiscard]] rdp_context* sessionContext() const;

    // Read-only views for diagnostics and tests.
    [[nodiscard]] std::vector<std::uint8_t> stagingCopy(std::uint32_t* width,
                                                        std::uint32_t* height) const;
    [[nodiscard]] bool hasNewFrame() const;
    [[nodiscard]] std::uint32_t textureName() const;
    [[nodiscard]] std::uint32_t programName() const;
    [[nodiscard]] std::uint32_t bufferName() const;
    [[nodiscard]] std::uint64_t uploadCount() const;

    // Keyboard and pointer input helpers (view/rdpviewitem-input.cpp).
    [[nodiscard]] static bool isRightControl(const QKeyEvent* event);
    [[nodiscard]] static int modifierIndexForQtKey(int key);
    [[nodiscard]] static Qt::KeyboardModifier modifierFlagForIndex(int index);
    [[nodiscard]] static std::uint32_t modifierScancodeForIndex(int index);
    [[nodiscard]] static const char* modifierNameForIndex(int index);
    [[nodiscard]] static std::uint16_t mouseButtonToPtrFlags(Qt::MouseButton button);
    [[nodiscard]] static std::uint16_t mouseButtonsToPtrFlags(Qt::MouseButtons buttons);
    // What the server was last told about a tracked modifier, and whether Right Ctrl has
    // switched shortcut inhibition off until the next deactivation.
    [[nodiscard]] bool remoteModifierIsDown(int index) const;
    [[nodiscard]] bool shortcutInhibitReleasedByUser() const;

signals:
    void rdpGeometryChanged();
    void fullscreenChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

private:
    void onWindowChanged(QQuickWindow* window);
    void onActiveChanged();
    void keyboardUnicodeEventSend(QKeyEvent* event, bool down);
    void sendModifierKey(int index, bool down);
    void syncRemoteModifiers(Qt::KeyboardModifiers modifiers);
    void releaseAllRemoteModifiers();
    void mouseEventScaleSend(int x, int y, std::uint16_t flags);
    void updateShortcutInhibit();
    void updateSizeSnapshot();
    void ensureRenderConnected();
    void uploadTextureOnRenderThread();
    std::uint32_t buildQuadProgram();
    std::uint32_t compileShader(std::uint32_t type, const char* source);

    // Shared with the render thread's upload hook, which may outlive the item by a frame: the
    // hook runs under `lock` and does nothing once `item` is null.
    struct RenderGuard {
        std::mutex lock;
        RdpViewItem* item = nullptr;
    };

    bool remoteModifierDown[4];
    QMetaObject::Connection activeChangedConnection;
    bool shortcutsInhibited;
    bool inhibitReleasedByUser;
    std::vector<std::uint8_t> stagingBuffer;
    std::uint32_t stagingWidth;
    std::uint32_t stagingHeight;
    std::atomic<bool> frameDirty;
    std::atomic<std::uint32_t> glTexture;
    std::atomic<std::uint32_t> glProgram;
    std::atomic<std::uint32_t> glBuffer;
    std::atomic<bool> textureNeedsRealloc;
    std::atomic<bool> renderConnected;
    std::atomic<int> remoteWidth;
    std::atomic<int> remoteHeight;
    std::atomic<rdp_context*> freerdpContext;
    std::shared_ptr<zarn::client_t> client;
    bool updatingFromRemote;
    bool fullscreenFlag;

    // The staging buffer and its size are written on the session thread and read whole by the
    // render thread; every access holds this lock.
    mutable std::mutex stagingMutex;
    std::shared_ptr<RenderGuard> renderGuard;
    std::atomic<std::uint64_t> uploads{0};
    mutable std::mutex sizeMutex;
    SizeSnapshot snapshot;
};
