// Draws the frame texture as one quad over the item's viewport with the item's GL program.
#pragma once

#include <QSGRenderNode>

#include <atomic>
#include <cstdint>

class RenderNode : public QSGRenderNode {
public:
    ~RenderNode() override;
    StateFlags changedStates() const override;
    void render(const RenderState* state) override;

    std::atomic<std::uint32_t>* textureRef = nullptr;
    std::atomic<std::uint32_t>* programRef = nullptr;
    std::atomic<std::uint32_t>* bufferRef = nullptr;
    int viewportWidth = 0;
    int viewportHeight = 0;
};
