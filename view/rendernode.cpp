/*
 * Draws the item's frame texture as one full-viewport quad on the render thread. Each render loads
 * the texture, program and buffer names through the item's atomics and skips the frame while any
 * of them is zero. Afterwards it disables the vertex attributes it enabled and unbinds the
 * program.
 */
#include "view/rendernode.h"

#include "session/log.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

// The node owns no GL object: the item creates and deletes them on the render thread.
RenderNode::~RenderNode() = default;

QSGRenderNode::StateFlags RenderNode::changedStates() const
{
    // Reports an empty set of changed states to the scene graph.
    return {};
}

void RenderNode::render(const RenderState* /*state*/)
{
    // The pointers stay null until the item's updatePaintNode sets them.
    if (textureRef == nullptr || programRef == nullptr || bufferRef == nullptr) {
        zarn::log::info("render/node", "early-return: null ptr");
        return;
    }
    const std::uint32_t tex = textureRef->load(std::memory_order_acquire);
    const std::uint32_t prog = programRef->load(std::memory_order_acquire);
    const std::uint32_t buf = bufferRef->load(std::memory_order_acquire);
    // A zero name means the object is not yet created, has been deleted, or the shader build
    // failed.
    if (tex == 0 || prog == 0 || buf == 0) {
        zarn::log::info("render/node", "skip render: tex={} prog={} buf={}", tex, prog, buf);
        return;
    }
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (ctx == nullptr)
        return;
    QOpenGLFunctions* gl = ctx->functions();

    // The item fills its window, so the window's origin is the item's origin.
    if (viewportWidth > 0 && viewportHeight > 0)
        gl->glViewport(0, 0, viewportWidth, viewportHeight);

    gl->glUseProgram(prog);
    // Looked up each frame; a location that is not found is negative and its attribute is left
    // unset.
    const GLint posLoc = gl->glGetAttribLocation(prog, "aPos");
    const GLint texLoc = gl->glGetAttribLocation(prog, "aTexCoord");
    gl->glBindBuffer(GL_ARRAY_BUFFER, buf);
    // Each vertex is four floats, x, y, u, v: a 16-byte stride, with texture coordinates at byte
    // offset 8.
    constexpr GLsizei stride = 4 * sizeof(float);
    if (posLoc >= 0) {
        gl->glEnableVertexAttribArray(static_cast<GLuint>(posLoc));
        gl->glVertexAttribPointer(static_cast<GLuint>(posLoc), 2, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(0));
    }
    if (texLoc >= 0) {
        gl->glEnableVertexAttribArray(static_cast<GLuint>(texLoc));
        gl->glVertexAttribPointer(static_cast<GLuint>(texLoc), 2, GL_FLOAT, GL_FALSE, stride,
                                  reinterpret_cast<const void*>(2 * sizeof(float)));
    }
    gl->glActiveTexture(GL_TEXTURE0);
    // Unit 0 matches the sampler value set just below.
    gl->glBindTexture(GL_TEXTURE_2D, tex);
    const GLint samplerLoc = gl->glGetUniformLocation(prog, "uTexture");
    if (samplerLoc >= 0)
        gl->glUniform1i(samplerLoc, 0);

    // Four vertices as a triangle strip make the two triangles of the quad.
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    if (posLoc >= 0)
        gl->glDisableVertexAttribArray(static_cast<GLuint>(posLoc));
    if (texLoc >= 0)
        gl->glDisableVertexAttribArray(static_cast<GLuint>(texLoc));
    gl->glUseProgram(0);
}
