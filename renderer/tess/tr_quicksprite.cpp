// The quick-sprite batcher (see tr_quicksprite.h).
#include "renderer/tess/tr_quicksprite.h"

#include "renderer/gl/gl_binding.h"
#include "renderer/tess/tr_tess.h"
#include "renderer/tess/tr_tess_inputs.h"
#include "renderer/tr_local.h"

#include <cstring>

// Buffers quads and draws them in bulk. Begin stores the texture and state and turns culling off,
// AddQuad appends four vertexes and flushes first when the arrays are full, and End draws the rest
// and puts culling back. Flush leaves its texture, state and array pointers set, so code that
// draws afterwards must set its own.
CSpriteBatch spriteBatch;

CSpriteBatch::CSpriteBatch() {
    // Every quad shows the whole texture; the coordinates never change.
    static const float corner[4][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 1}};
    for (int32_t i = 0; i < SPRITE_BATCH_VERTEXES; ++i) {
        texCoords_[i][0] = corner[i & 3][0];
        texCoords_[i][1] = corner[i & 3][1];
    }
    memset(vertexes_, 0, sizeof(vertexes_));
    memset(colours_, 0, sizeof(colours_));
}

CSpriteBatch::~CSpriteBatch() = default;

void CSpriteBatch::Begin(const stageTexture_t *bundle, uint32_t stateBits, int32_t fogColour) {
    bundle_ = bundle;
    glStateBits_ = stateBits;
    vertexCount_ = 0;
    fog_ = fogColour != 0;
    GLint cull = 0;
    // Culling is read back from GL so that End turns it on again only if it was on here; a second
    // Begin before End would record it as off.
    dgl.glGetIntegerv(GL_CULL_FACE, &cull);
    culling_ = cull != 0;
    dgl.glDisable(GL_CULL_FACE);
}

void CSpriteBatch::AddQuad(const float corners[4][4], const uint8_t colour[4]) {
    // At 996 the last quad still fits in slots 996 to 999; at 1000 the buffer is drawn first.
    if (vertexCount_ > SPRITE_BATCH_VERTEXES - 4) {
        Flush();
    }
    memcpy(vertexes_[vertexCount_], corners, sizeof(float) * 16);
    for (int i = 0; i < 4; ++i) {
        memcpy(colours_[vertexCount_ + i], colour, 4);
    }
    vertexCount_ += 4;
}

void CSpriteBatch::Flush() {
    if (!vertexCount_) {
        return;
    }
    if (bundle_) {
        RB_BindStageImage(bundle_);
    }
    GL_State(glStateBits_);

    bool fogged = false;
    // A fog number equal to numFogs is valid, as the vision fog's record sits there.
    if (fog_ && tess.fogNum > 0 && rbScene.fogs && tess.fogNum <= rbScene.numFogs) {
        const worldFog_t &fog = rbScene.fogs[tess.fogNum];
        if (fog.depthForOpaque > 0) {
            // sqrt(-ln(1/255)): the fog lets 1/255 through at the opaque distance.
            const GLfloat colour[4] = {fog.colour[0], fog.colour[1], fog.colour[2], 1.0f};
            dgl.glFogf(GL_FOG_MODE, GL_EXP2);
            // An opaque distance of 1000 gives a density of about 0.00235.
            dgl.glFogf(GL_FOG_DENSITY, 2.3539889f / fog.depthForOpaque);
            dgl.glFogfv(GL_FOG_COLOR, colour);
            dgl.glEnable(GL_FOG);
            fogged = true;
        }
    }

    dgl.glTexCoordPointer(2, GL_FLOAT, 0, texCoords_);
    dgl.glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    dgl.glEnableClientState(GL_COLOR_ARRAY);
    dgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours_);
    // The stride of 16 bytes skips the fourth float.
    dgl.glVertexPointer(3, GL_FLOAT, 16, vertexes_);

    const bool locked = dglLockArraysEXT && dglUnlockArraysEXT;
    if (locked) {
        dglLockArraysEXT(0, vertexCount_);
        GLimp_WriteLogComment("glLockArraysEXT\n");
    }
    dgl.glDrawArrays(GL_QUADS, 0, vertexCount_);

    backEnd.pc.vertexes += vertexCount_;
    backEnd.pc.indexes += vertexCount_;
    backEnd.pc.totalIndexes += vertexCount_;

    if (fogged) {
        dgl.glDisable(GL_FOG);
    }
    if (locked) {
        dglUnlockArraysEXT();
        GLimp_WriteLogComment("glUnlockArraysEXT\n");
    }
    vertexCount_ = 0;
}

void CSpriteBatch::End() {
    Flush();
    // Drawing with a colour array leaves GL's current colour undefined.
    dgl.glColor4ub(255, 255, 255, 255);
    if (culling_) {
        dgl.glEnable(GL_CULL_FACE);
    }
}
