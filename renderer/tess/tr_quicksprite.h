// The quick-sprite batcher: many small quads that share one texture, one
// blend state and one fog setting, gathered in fixed arrays and drawn with
// one GL_QUADS call per 250 quads (through locked arrays where the driver
// offers compiled vertex arrays). Surface sprites and effects draw through
// the one instance, spriteBatch, on the thread that runs render commands.
#pragma once

#include <cstdint>

struct stageTexture_t;

constexpr int32_t SPRITE_BATCH_VERTEXES = 1000;  // 250 quads

class CSpriteBatch {
public:
    CSpriteBatch();
    virtual ~CSpriteBatch();

    // Starts a group: the bundle and GL_State bits it draws with, and whether
    // it takes GL fog (a non-zero packed RGBA fog colour). Face culling is off
    // until End.
    void Begin(const stageTexture_t *bundle, uint32_t stateBits, int32_t fogColour);
    // Four corners of four floats (x, y, z, unused) in the order bottom-right,
    // top-right, top-left, bottom-left, and one colour for all of them.
    void AddQuad(const float corners[4][4], const uint8_t colour[4]);
    // Draws what is buffered and empties the buffer.
    void Flush();
    // Flushes, resets the current colour to white and restores face culling.
    void End();

    int32_t VertexCount() const { return vertexCount_; }

private:
    const stageTexture_t *bundle_ = nullptr;
    uint32_t glStateBits_ = 0;
    int32_t fog_ = 0;
    alignas(16) float vertexes_[SPRITE_BATCH_VERTEXES][4];
    float texCoords_[SPRITE_BATCH_VERTEXES][2];
    uint8_t colours_[SPRITE_BATCH_VERTEXES][4];
    int32_t vertexCount_ = 0;
    int32_t culling_ = 0;
};

extern CSpriteBatch spriteBatch;
