/*
 * Puts the remote desktop into a Qt Quick scene. The session thread writes frames into a staging
 * buffer under stagingMutex and sets frameDirty. A hook on the window's beforeRendering signal
 * then uploads that buffer into a GL texture on the render thread. updatePaintNode hands a
 * RenderNode pointers to the atomic texture, program and buffer names, so each draw reads the
 * current ones. The GUI thread handles the session context, shortcut inhibition and the size
 * snapshot that other threads read. Teardown goes through RenderGuard and a cleanup job, so GL
 * objects are only deleted where a context is current.
 */
#include "view/rdpviewitem.h"

#include "session/client.h"
#include "session/log.h"
#include "session/session.h"
#include "view/rendernode.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

#ifndef GL_BGRA_EXT
#define GL_BGRA_EXT 0x80E1
#endif

// Passes each vertex's clip-space position and texture coordinate straight through.
constexpr const char* kVertexShader = R"(#version 300 es
in vec2 aPos;
in vec2 aTexCoord;
out vec2 vTexCoord;
void main() {
    gl_Position = vec4(aPos, 0.0, 1.0);
    vTexCoord = aTexCoord;
}
)";

// Samples the frame texture and forces alpha to opaque, whatever the fourth byte of each pixel
// holds.
constexpr const char* kFragmentShader = R"(#version 300 es
precision mediump float;
in vec2 vTexCoord;
uniform sampler2D uTexture;
out vec4 fragColor;
void main() {
    fragColor = texture(uTexture, vTexCoord);
    fragColor.a = 1.0;
}
)";

// x, y in normalised device coordinates, then u, v; the first staging row lands at the top.
constexpr float kQuad[16] = {
    -1.0f, -1.0f, 0.0f, 1.0f,
    1.0f,  -1.0f, 1.0f, 1.0f,
    -1.0f, 1.0f,  0.0f, 0.0f,
    1.0f,  1.0f,  1.0f, 0.0f,
};

} // namespace

RdpViewItem::GLResourceCleanupJob::GLResourceCleanupJob(std::uint32_t texture,
                                                         std::uint32_t program,
                                                         std::uint32_t buffer)
    : texture(texture), program(program), buffer(buffer)
{
}

void RdpViewItem::GLResourceCleanupJob::run()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (ctx == nullptr)
        return;
    QOpenGLFunctions* gl = ctx->functions();
    if (texture != 0) {
        const GLuint name = texture;
        gl->glDeleteTextures(1, &name);
    }
    if (program != 0)
        gl->glDeleteProgram(program);
    if (buffer != 0) {
        const GLuint name = buffer;
        gl->glDeleteBuffers(1, &name);
    }
}

RdpViewItem::GLResourceCleanupJob::~GLResourceCleanupJob() = default;

RdpViewItem::RdpViewItem(QQuickItem* parent)
    : QQuickItem(parent)
    , remoteModifierDown{false, false, false, false}
    , shortcutsInhibited(false)
    , inhibitReleasedByUser(false)
    , stagingWidth(0)
    , stagingHeight(0)
    , frameDirty(false)
    , glTexture(0)
    , glProgram(0)
    , glBuffer(0)
    , textureNeedsRealloc(true)
    , renderConnected(false)
    , remoteWidth(0)
    , remoteHeight(0)
    , freerdpContext(nullptr)
    , updatingFromRemote(false)
    , fullscreenFlag(false)
    , renderGuard(std::make_shared<RenderGuard>())
{
    // The render hook reaches the item only through this pointer, which the destructor clears
    // under the guard's lock.
    renderGuard->item = this;
    setAcceptedMouseButtons(Qt::AllButtons);
    setAcceptHoverEvents(true);
    setFlag(ItemIsFocusScope, true);
    setFocus(true);
    setFlag(ItemHasContents, true);
    // An application-wide filter lets eventFilter see ShortcutOverride for every object, not only
    // this item; with no application instance it is skipped.
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->installEventFilter(this);
    connect(this, &QQuickItem::windowChanged, this, &RdpViewItem::onWindowChanged);
    zarn::log::info("view/init", "RdpViewItem created");
}

RdpViewItem::~RdpViewItem()
{
    // ~QQuickItem takes the item out of its window and emits windowChanged, when this part of
    // the object is already gone.
    disconnect(this, &QQuickItem::windowChanged, this, &RdpViewItem::onWindowChanged);
    {
        // Waits for an upload in progress; none starts after this.
        std::lock_guard<std::mutex> lock(renderGuard->lock);
        renderGuard->item = nullptr;
    }
    if (QQuickWindow* w = window()) {
        // Exchanging to zero stops any later read through these atomics from seeing a name that is
        // about to be deleted; the job receives the old names and deletes them on the render
        // thread before its next synchronisation.
        auto* job = new GLResourceCleanupJob(glTexture.exchange(0, std::memory_order_acq_rel),
                                             glProgram.exchange(0, std::memory_order_acq_rel),
                                             glBuffer.exchange(0, std::memory_order_acq_rel));
        w->scheduleRenderJob(job, QQuickWindow::BeforeSynchronizingStage);
    }
}

void RdpViewItem::startConnection()
{
    start_rdp_connection();
}

void RdpViewItem::notifyDisconnected()
{
    // Released while the context is still known, so nothing stays held on the server.
    releaseAllRemoteModifiers();
    // A null context makes updateShortcutInhibit turn inhibition off; the client is dropped after
    // that and the application then quits.
    freerdpContext.store(nullptr, std::memory_order_release);
    updateShortcutInhibit();
    client.reset();
    QCoreApplication::quit();
}

int RdpViewItem::rdpWidth() const
{
    return remoteWidth.load(std::memory_order_acquire);
}

int RdpViewItem::rdpHeight() const
{
    return remoteHeight.load(std::memory_order_acquire);
}

bool RdpViewItem::isFullscreen() const
{
    return fullscreenFlag;
}

void RdpViewItem::setFullscreen(bool value)
{
    if (value == fullscreenFlag)
        return;
    fullscreenFlag = value;
    emit fullscreenChanged();
}

void RdpViewItem::set_zarnclient_context(std::shared_ptr<zarn::client_t> ctx)
{
    client = std::move(ctx);
}

void RdpViewItem::setFreeRDP_context(rdp_context* ctx)
{
    freerdpContext.store(ctx, std::memory_order_release);
    // Queued to this item's thread, so window() is read on the GUI thread whichever thread calls
    // this.
    QMetaObject::invokeMethod(this, [this] { updateShortcutInhibit(); }, Qt::QueuedConnection);
}

rdp_context* RdpViewItem::sessionContext() const
{
    return freerdpContext.load(std::memory_order_acquire);
}

void RdpViewItem::setRdpGeometry(int width, int height)
{
    // An unchanged size emits nothing.
    if (remoteWidth.load(std::memory_order_acquire) == width &&
        remoteHeight.load(std::memory_order_acquire) == height)
        return;
    remoteWidth.store(width, std::memory_order_release);
    remoteHeight.store(height, std::memory_order_release);
    // The signal belongs to the GUI thread, where QML reads the properties.
    QMetaObject::invokeMethod(this, [this] { emit rdpGeometryChanged(); }, Qt::AutoConnection);
}

void RdpViewItem::onWindowChanged(QQuickWindow* w)
{
    // Drops the activeChanged link to the previous window before linking the new one, so only the
    // current window's activation is tracked.
    if (activeChangedConnection)
        disconnect(activeChangedConnection);
    if (w != nullptr) {
        activeChangedConnection =
            connect(w, &QWindow::activeChanged, this, &RdpViewItem::onActiveChanged);
        // A new screen may bring a different device-pixel ratio, which the snapshot carries.
        connect(w, &QWindow::screenChanged, this, [this] { updateSizeSnapshot(); });
    }
    updateSizeSnapshot();
    updateShortcutInhibit();
}

void RdpViewItem::onActiveChanged()
{
    if (window() == nullptr || !window()->isActive()) {
        // Keys released while another window has focus never reach us.
        releaseAllRemoteModifiers();
        inhibitReleasedByUser = false;
    }
    updateShortcutInhibit();
}

void RdpViewItem::updateShortcutInhibit()
{
    // Inhibition needs a live session and an active window, and the user must not have released it
    // with Right Ctrl since the last deactivation.
    const bool wanted = sessionContext() != nullptr && window() != nullptr &&
                        window()->isActive() && !inhibitReleasedByUser;
    if (wanted == shortcutsInhibited)
        return;
    shortcutsInhibited = wanted;
}

bool RdpViewItem::eventFilter(QObject* watched, QEvent* event)
{
    // In full screen every key belongs to the remote desktop, application shortcuts included,
    // unless a modal dialog of ours needs them.
    if (event->type() == QEvent::ShortcutOverride && fullscreenFlag &&
        QGuiApplication::modalWindow() == nullptr) {
        event->accept();
        return true;
    }
    // Everything else goes through the base class unchanged.
    return QQuickItem::eventFilter(watched, event);
}

void RdpViewItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        zarn::log::info("view/geometry", "size {}x{} -> {}x{}", static_cast<int>(oldGeometry.width()),
                        static_cast<int>(oldGeometry.height()), static_cast<int>(newGeometry.width()),
                        static_cast<int>(newGeometry.height()));
    }
    // Refreshed on every geometry change, including moves that keep the size.
    updateSizeSnapshot();
}

void RdpViewItem::updateSizeSnapshot()
{
    // Filled outside the lock and copied under sizeMutex, so a reader on another thread always
    // gets width, height and ratio from the same update.
    SizeSnapshot s;
    QQuickWindow* w = window();
    s.hasWindow = w != nullptr;
    s.width = width();
    s.height = height();
    // With no window the ratio falls back to 1.0.
    s.devicePixelRatio = w != nullptr ? w->devicePixelRatio() : 1.0;
    std::lock_guard<std::mutex> lock(sizeMutex);
    snapshot = s;
}

RdpViewItem::SizeSnapshot RdpViewItem::sizeSnapshot() const
{
    std::lock_guard<std::mutex> lock(sizeMutex);
    return snapshot;
}

void RdpViewItem::resizeStagingBuffer(std::uint32_t width, std::uint32_t height)
{
    {
        std::lock_guard<std::mutex> lock(stagingMutex);
        // A repeated size is a no-op only while the buffer holds data; a zero size leaves it
        // empty, so it never short-circuits.
        if (width == stagingWidth && height == stagingHeight && !stagingBuffer.empty())
            return;
        stagingWidth = width;
        stagingHeight = height;
        // Four bytes per pixel, computed in 64 bits: 1920x1080 gives 8,294,400 bytes.
        const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4u;
        stagingBuffer.resize(static_cast<std::size_t>(bytes));
        // Sets the fourth byte of every pixel (offsets 3, 7, 11, …) to 0xFF, the last byte of each
        // four-byte group.
        for (std::size_t i = 3; i < stagingBuffer.size(); i += 4)
            stagingBuffer[i] = 0xFF;
        // The render thread will recreate the texture at the new size before its next upload.
        textureNeedsRealloc.store(true, std::memory_order_release);
    }
    zarn::log::info("view/frame", "staging buffer resized to {}x{}", width, height);
}

void RdpViewItem::copyFrameData(const std::uint8_t* source, std::uint32_t sourceStride, int x,
                                int y, int w, int h)
{
    if (source == nullptr)
        return;
    std::lock_guard<std::mutex> lock(stagingMutex);
    // Frames that arrive before resizeStagingBuffer are dropped.
    if (stagingWidth == 0 || stagingHeight == 0 || stagingBuffer.empty())
        return;
    // Clips the rectangle to the staging area: x=-10, w=100 becomes x=0, w=90; with width 1920,
    // x=1900, w=100 becomes w=20.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    // Done in 64 bits so x + w cannot overflow int.
    if (std::int64_t(x) + w > std::int64_t(stagingWidth))
        w = static_cast<int>(std::int64_t(stagingWidth) - x);
    if (std::int64_t(y) + h > std::int64_t(stagingHeight))
        h = static_cast<int>(std::int64_t(stagingHeight) - y);
    if (w <= 0 || h <= 0)
        return;
    const std::size_t rowBytes = std::size_t(w) * 4u;
    for (int r = 0; r < h; ++r) {
        // Source and staging share the same pixel coordinates; only the row stride differs,
        // sourceStride against stagingWidth * 4.
        const std::uint8_t* src =
            source + std::size_t(y + r) * sourceStride + std::size_t(x) * 4u;
        std::uint8_t* dst = stagingBuffer.data() + std::size_t(y + r) * stagingWidth * 4u +
                            std::size_t(x) * 4u;
        std::memcpy(dst, src, rowBytes);
    }
    // Set while the lock is still held, so the render thread cannot see the flag before the rows
    // are in place.
    frameDirty.store(true, std::memory_order_release);
}

void RdpViewItem::updateGdiFrame(rdp_gdi* /*gdi*/, int /*x*/, int /*y*/, int /*width*/,
                                 int /*height*/)
{
    // Only schedules a repaint; the pixels arrive through copyFrameData, so the arguments are not
    // needed.
    update();
}

void RdpViewItem::notifyFrameResized()
{
    // The upload hook is attached on the first resize that finds the item in a window.
    ensureRenderConnected();
    update();
}

void RdpViewItem::ensureRenderConnected()
{
    QQuickWindow* w = window();
    if (w == nullptr || renderConnected.load(std::memory_order_acquire))
        return;
    // The lambda captures a copy of the shared guard, not this, so it stays valid after the item
    // is destroyed and reaches the item only through guard->item.
    std::shared_ptr<RenderGuard> guard = renderGuard;
    connect(
        w, &QQuickWindow::beforeRendering, this,
        [guard, w] {
            std::lock_guard<std::mutex> lock(guard->lock);
            if (guard->item == nullptr)
                return;
            // Raw GL in the middle of Qt's frame: tell the scene graph so it resets its state.
            w->beginExternalCommands();
            guard->item->uploadTextureOnRenderThread();
            w->endExternalCommands();
        },
        Qt::DirectConnection);
    renderConnected.store(true, std::memory_order_release);
}

void RdpViewItem::uploadTextureOnRenderThread()
{
    // Frames with nothing new to upload leave the staging buffer to the session thread. A flag
    // set just after this check comes with a repaint request of its own.
    if (!textureNeedsRealloc.load(std::memory_order_acquire) &&
        !frameDirty.load(std::memory_order_acquire))
        return;
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (ctx == nullptr)
        return;
    QOpenGLExtraFunctions* gl = ctx->extraFunctions();

    // Held for the whole upload, so the session thread cannot resize or rewrite the buffer while
    // GL reads it.
    std::lock_guard<std::mutex> lock(stagingMutex);
    if (stagingWidth == 0 || stagingHeight == 0 || stagingBuffer.empty())
        return;

    // Desktop GL takes BGRA bytes for an RGBA texture; OpenGL ES only with the BGRA extension,
    // and otherwise gets the bytes as RGBA with red and blue swapped back by the sampler.
    GLenum internalFormat = GL_RGBA;
    // By default desktop GL uses an RGBA internal format with BGRA upload data.
    GLenum uploadFormat = GL_BGRA_EXT;
    bool swizzle = false;
    // On OpenGL ES, BGRA8888 lets the texture itself be BGRA; without it the bytes go up as RGBA
    // and the swizzle below swaps red and blue.
    if (ctx->isOpenGLES()) {
        if (ctx->hasExtension("GL_EXT_texture_format_BGRA8888")) {
            internalFormat = GL_BGRA_EXT;
        } else {
            uploadFormat = GL_RGBA;
            swizzle = true;
        }
    }

    if (textureNeedsRealloc.load(std::memory_order_acquire)) {
        // Old objects are taken out of the atomics before deletion, so a concurrent read never
        // sees a name that has been freed.
        const GLuint oldTex = glTexture.exchange(0, std::memory_order_acq_rel);
        const GLuint oldProg = glProgram.exchange(0, std::memory_order_acq_rel);
        const GLuint oldBuf = glBuffer.exchange(0, std::memory_order_acq_rel);
        if (oldTex != 0)
            gl->glDeleteTextures(1, &oldTex);
        if (oldProg != 0)
            gl->glDeleteProgram(oldProg);
        if (oldBuf != 0)
            gl->glDeleteBuffers(1, &oldBuf);

        GLuint tex = 0;
        gl->glGenTextures(1, &tex);
        gl->glBindTexture(GL_TEXTURE_2D, tex);
        // Null data only allocates storage at the staging size; the pixels come with
        // glTexSubImage2D below.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat),
                         static_cast<GLsizei>(stagingWidth), static_cast<GLsizei>(stagingHeight), 0,
                         uploadFormat, GL_UNSIGNED_BYTE, nullptr);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (swizzle) {
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
            gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
        }

        // Returns 0 if a shader fails to compile or link, and RenderNode then skips drawing.
        const GLuint prog = buildQuadProgram();

        GLuint buf = 0;
        gl->glGenBuffers(1, &buf);
        gl->glBindBuffer(GL_ARRAY_BUFFER, buf);
        gl->glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);

        glTexture.store(tex, std::memory_order_release);
        glProgram.store(prog, std::memory_order_release);
        glBuffer.store(buf, std::memory_order_release);
        // Cleared only after all three names are published, so updatePaintNode sees a complete
        // set.
        textureNeedsRealloc.store(false, std::memory_order_release);
        zarn::log::info("view/gl", "GL texture {}x{} created on render thread", stagingWidth,
                        stagingHeight);
        // The sync that preceded this frame saw no texture and made no node; without another
        // sync a desktop that does not change would stay black.
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    }

    if (frameDirty.load(std::memory_order_acquire)) {
        const GLuint tex = glTexture.load(std::memory_order_acquire);
        // Uploads the whole staging buffer each time, not just the rectangles that changed.
        if (tex != 0 && stagingWidth > 0 && stagingHeight > 0) {
            gl->glBindTexture(GL_TEXTURE_2D, tex);
            // The scene graph's own uploads may leave unpack state behind; the staging buffer is
            // tightly packed client memory.
            gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
            // Zero row length means rows are stagingWidth pixels long; an alignment of 4 matches
            // four-byte pixels, so no padding is assumed.
            gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
            gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(stagingWidth),
                                static_cast<GLsizei>(stagingHeight), uploadFormat,
                                GL_UNSIGNED_BYTE, stagingBuffer.data());
            // Relaxed ordering, since the count only feeds uploadCount.
            uploads.fetch_add(1, std::memory_order_relaxed);
        }
        frameDirty.store(false, std::memory_order_release);
    }
}

// Needs a current context; returns 0 after deleting the shader when compilation fails, and logs at
// most 511 characters of the info log.
std::uint32_t RdpViewItem::compileShader(std::uint32_t type, const char* source)
{
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    const GLuint shader = gl->glCreateShader(type);
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == 0) {
        char text[512] = {};
        gl->glGetShaderInfoLog(shader, sizeof(text), nullptr, text);
        zarn::log::error("render/shader", "shader compile error ({}): {}",
                         type == GL_VERTEX_SHADER ? "VS" : "FS", text);
        gl->glDeleteShader(shader);
        return 0;
    }
    return shader;
}

std::uint32_t RdpViewItem::buildQuadProgram()
{
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    const GLuint vs = compileShader(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fs = compileShader(GL_FRAGMENT_SHADER, kFragmentShader);
    // Deleting the name 0 is ignored by GL, so whichever shader did compile is freed without a
    // separate check.
    if (vs == 0 || fs == 0) {
        gl->glDeleteShader(vs);
        gl->glDeleteShader(fs);
        return 0;
    }
    const GLuint prog = gl->glCreateProgram();
    gl->glAttachShader(prog, vs);
    gl->glAttachShader(prog, fs);
    gl->glLinkProgram(prog);
    GLint ok = 0;
    gl->glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok == 0) {
        char text[512] = {};
        gl->glGetProgramInfoLog(prog, sizeof(text), nullptr, text);
        zarn::log::error("render/shader", "program link error: {}", text);
        gl->glDeleteProgram(prog);
        gl->glDeleteShader(vs);
        gl->glDeleteShader(fs);
        return 0;
    }
    // Once linked, the program keeps its executable code, so the shader objects can go.
    gl->glDetachShader(prog, vs);
    gl->glDetachShader(prog, fs);
    gl->glDeleteShader(vs);
    gl->glDeleteShader(fs);
    return prog;
}

QSGNode* RdpViewItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData* /*data*/)
{
    std::uint32_t sw = 0;
    std::uint32_t sh = 0;
    {
        // Only the size is read under the lock; the pixels are not needed here.
        std::lock_guard<std::mutex> lock(stagingMutex);
        sw = stagingWidth;
        sh = stagingHeight;
    }
    const QRectF rect = boundingRect();
    // With no staging frame or no area, any old node is deleted and nothing is drawn.
    if (sw == 0 || sh == 0 || rect.isEmpty()) {
        if (rect.isEmpty())
            zarn::log::info("view/paint", "updatePaintNode: boundingRect empty, skipping");
        delete old;
        return nullptr;
    }
    const std::uint32_t tex = glTexture.load(std::memory_order_acquire);
    // Before the first upload there is no texture; the queued update() from the upload triggers
    // another sync that creates the node.
    if (tex == 0) {
        delete old;
        return nullptr;
    }
    // This method only ever returns a RenderNode or null, so the cast holds for any non-null old
    // node.
    auto* node = static_cast<RenderNode*>(old);
    if (node == nullptr) {
        node = new RenderNode();
        node->setFlag(QSGNode::OwnedByParent, false);
        zarn::log::info("view/paint", "created node: rect={}x{} tex={}",
                        static_cast<int>(rect.width()), static_cast<int>(rect.height()), tex);
    }
    // The node keeps pointers to the item's atomics rather than copies, so it picks up names
    // replaced by a later reallocation without another sync.
    node->textureRef = &glTexture;
    node->programRef = &glProgram;
    node->bufferRef = &glBuffer;
    const double dpr = window() != nullptr ? window()->devicePixelRatio() : 1.0;
    // The viewport is in device pixels: 800x600 at a ratio of 1.5 gives 1200x900.
    const int vw = static_cast<int>(std::lround(rect.width() * dpr));
    const int vh = static_cast<int>(std::lround(rect.height() * dpr));
    zarn::log::debug("view/paint", "updatePaintNode: boundingRect={:.0f}x{:.0f} dpr={} vp={}x{}",
                     rect.width(), rect.height(), dpr, vw, vh);
    node->viewportWidth = vw;
    node->viewportHeight = vh;
    return node;
}

std::vector<std::uint8_t> RdpViewItem::stagingCopy(std::uint32_t* width,
                                                   std::uint32_t* height) const
{
    std::lock_guard<std::mutex> lock(stagingMutex);
    if (width != nullptr)
        *width = stagingWidth;
    if (height != nullptr)
        *height = stagingHeight;
    // Returns a copy taken under the lock, so the caller never shares memory with the session
    // thread.
    return stagingBuffer;
}

bool RdpViewItem::hasNewFrame() const
{
    return frameDirty.load(std::memory_order_acquire);
}

std::uint32_t RdpViewItem::textureName() const
{
    return glTexture.load(std::memory_order_acquire);
}

std::uint32_t RdpViewItem::programName() const
{
    return glProgram.load(std::memory_order_acquire);
}

std::uint32_t RdpViewItem::bufferName() const
{
    return glBuffer.load(std::memory_order_acquire);
}

std::uint64_t RdpViewItem::uploadCount() const
{
    return uploads.load(std::memory_order_relaxed);
}
