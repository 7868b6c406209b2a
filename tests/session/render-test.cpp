// The view item's GL path on a real scene graph (Xvfb + Mesa): GL objects made, used and deleted
// on the render thread, one whole-frame upload per rendered frame that follows a copy, and the
// picture drawn over the whole item.
#include "view/rdpviewitem.h"

#include "session/log.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace {

// Spins the GUI event loop until `done` holds or the (generous) deadline passes.
bool wait_until(const std::function<bool()>& done, int seconds = 30)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

QRgb bgrx(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return qRgb(r, g, b);
}

bool near(QRgb a, QRgb b, int tolerance = 6)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// A frame in the GDI's byte order (B, G, R, X) split into four quadrants: red, green / blue,
// white.
std::vector<std::uint8_t> quadrants(std::uint32_t w = 8, std::uint32_t h = 4)
{
    std::vector<std::uint8_t> px(w * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (y * w + x) * 4;
            const bool right = x >= w / 2, bottom = y >= h / 2;
            const QRgb c = !bottom ? (!right ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                   : (!right ? qRgb(0, 0, 255) : qRgb(255, 255, 255));
            p[0] = qBlue(c);
            p[1] = qGreen(c);
            p[2] = qRed(c);
            p[3] = 0;
        }
    }
    return px;
}

class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(320, 240);
        item = new RdpViewItem(window.contentItem());
        item->setSize(QSizeF(320, 240));
        QObject::connect(
            &window, &QQuickWindow::beforeRendering, &window,
            [this] {
                std::lock_guard<std::mutex> lock(probeMutex);
                renderThread = QThread::currentThread();
                if (probe)
                    probe(QOpenGLContext::currentContext()->functions());
            },
            Qt::DirectConnection);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; },
                         Qt::DirectConnection);
        window.show();
        // Until the window is exposed, grabWindow renders with a temporary context of its own;
        // the tests look at what the window's real render thread does.
        ASSERT_TRUE(wait_until([&] { return frames.load() > 0; }));
    }

    // Runs `check` on the render thread during the next frame and returns its answer.
    bool on_render_thread(const std::function<bool(QOpenGLFunctions*)>& check)
    {
        std::atomic<int> answer{-1};
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            probe = [&](QOpenGLFunctions* gl) {
                if (answer.load() < 0)
                    answer.store(check(gl) ? 1 : 0);
            };
        }
        window.update();
        const bool ran = wait_until([&] { return answer.load() >= 0; });
        {
            std::lock_guard<std::mutex> lock(probeMutex);
            probe = nullptr;
        }
        return ran && answer.load() == 1;
    }

    void wait_frames(int n)
    {
        const int target = frames.load() + n;
        for (int i = 0; i < n; ++i)
            window.update();
        ASSERT_TRUE(wait_until([&] {
            if (frames.load() < target)
                window.update();
            return frames.load() >= target;
        }));
    }

    void show_frame(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h)
    {
        item->resizeStagingBuffer(w, h);
        item->copyFrameData(pixels.data(), w * 4, 0, 0, static_cast<int>(w), static_cast<int>(h));
        item->notifyFrameResized();
    }

    QQuickWindow window;
    RdpViewItem* item = nullptr;
    std::mutex probeMutex;
    std::function<void(QOpenGLFunctions*)> probe;
    QThread* renderThread = nullptr;
    std::atomic<int> frames{0};
};

} // namespace

TEST_F(Render, FrameIsDrawnStretchedOverTheItem)
{
    show_frame(quadrants(), 8, 4);
    // Quadrant centres fall on texel centres, so linear filtering leaves the colours pure.
    const bool shown = wait_until([&] {
        const QImage img = window.grabWindow();
        return near(img.pixel(80, 60), bgrx(255, 0, 0)) && near(img.pixel(240, 60), bgrx(0, 255, 0)) &&
               near(img.pixel(80, 180), bgrx(0, 0, 255)) &&
               near(img.pixel(240, 180), bgrx(255, 255, 255));
    });
    EXPECT_TRUE(shown);
    if (!shown) {
        const QImage img = window.grabWindow();
        for (QPoint p : {QPoint(80, 60), QPoint(240, 60), QPoint(80, 180), QPoint(240, 180)})
            ADD_FAILURE() << p.x() << "," << p.y() << " = " << std::hex << img.pixel(p);
    }
    EXPECT_NE(item->textureName(), 0u);
    EXPECT_NE(item->programName(), 0u);
    EXPECT_NE(item->bufferName(), 0u);
}

TEST_F(Render, GlObjectsLiveInTheRenderThreadsContext)
{
    show_frame(quadrants(), 8, 4);
    ASSERT_TRUE(wait_until([&] { return item->textureName() != 0; }));
    const GLuint tex = item->textureName();
    const GLuint prog = item->programName();
    const GLuint buf = item->bufferName();
    EXPECT_TRUE(on_render_thread([&](QOpenGLFunctions* gl) {
        return gl->glIsTexture(tex) && gl->glIsProgram(prog) && gl->glIsBuffer(buf);
    }));
    if (qEnvironmentVariable("QSG_RENDER_LOOP") == QLatin1String("threaded"))
        EXPECT_NE(renderThread, QThread::currentThread());

    // The item goes: its objects are deleted on the render thread by the next frame.
    delete item;
    item = nullptr;
    EXPECT_TRUE(on_render_thread([&](QOpenGLFunctions* gl) {
        return !gl->glIsTexture(tex) && !gl->glIsProgram(prog) && !gl->glIsBuffer(buf);
    }));
}

TEST_F(Render, OneWholeFrameUploadPerRenderedFrameAfterACopy)
{
    show_frame(quadrants(), 8, 4);
    ASSERT_TRUE(wait_until([&] { return item->uploadCount() >= 1 && !item->hasNewFrame(); }));
    wait_frames(2);
    const std::uint64_t before = item->uploadCount();
    // Frames without a new copy upload nothing.
    wait_frames(3);
    EXPECT_EQ(item->uploadCount(), before);

    // Two copies before the next frame still make one upload, of the whole frame.
    std::vector<std::uint8_t> yellow(8 * 4 * 4);
    for (std::size_t i = 0; i < yellow.size(); i += 4) {
        yellow[i + 1] = 255;
        yellow[i + 2] = 255;
    }
    item->copyFrameData(yellow.data(), 8 * 4, 0, 0, 4, 2);
    item->copyFrameData(yellow.data(), 8 * 4, 4, 2, 4, 2);
    wait_frames(1);
    wait_frames(1);
    EXPECT_EQ(item->uploadCount(), before + 1);
    const bool shown = wait_until([&] {
        const QImage img = window.grabWindow();
        return near(img.pixel(80, 60), bgrx(255, 255, 0)) && near(img.pixel(240, 180), bgrx(255, 255, 0)) &&
               near(img.pixel(240, 60), bgrx(0, 255, 0));
    });
    EXPECT_TRUE(shown);
}

TEST_F(Render, ResizeRecreatesTheObjectsAtTheNewSize)
{
    show_frame(quadrants(), 8, 4);
    ASSERT_TRUE(wait_until([&] { return item->textureName() != 0; }));
    std::vector<std::uint8_t> blue(8 * 4 * 4);
    for (std::size_t i = 0; i < blue.size(); i += 4)
        blue[i] = 255;
    show_frame(blue, 8, 4);
    const bool shown = wait_until([&] {
        const QImage img = window.grabWindow();
        return near(img.pixel(80, 60), bgrx(0, 0, 255)) && near(img.pixel(300, 220), bgrx(0, 0, 255));
    });
    EXPECT_TRUE(shown);
    EXPECT_NE(item->textureName(), 0u);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    zarn::log::init();
    return RUN_ALL_TESTS();
}
