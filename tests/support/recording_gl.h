// A recording OpenGL driver: a table of test functions that the binding layer
// resolves in place of a driver library (DGL_UseTestDriver), so that the
// renderer's non-pixel paths run without a display. Every call is recorded by
// name; the strings and limits the driver reports are set by the test.
#pragma once

#include <set>
#include <string>
#include <vector>

struct recordingGl_t {
    std::vector<std::string> calls;     // entry-point names in call order
    std::string vendor = "Recording Vendor";
    std::string renderer = "Recording Renderer";
    std::string version = "1.1 Recording";
    std::string extensions;
    int maxTextureSize = 2048;
    int textureUnits = 2;
    unsigned nextError = 0;             // returned once by glGetError
    std::set<std::string> missing;      // names the driver does not export
    int swapIntervalCalls = 0;
    std::vector<unsigned> clearMasks;     // glClear's argument, call by call
    std::vector<unsigned> boundTextures;  // glBindTexture's texture name, call by call
    std::vector<int> drawnIndexCounts;    // glDrawElements's count, call by call
    std::vector<int> arrayElements;       // glArrayElement's index, call by call
    std::vector<unsigned> stateFlags;     // glEnable's (as is) and glDisable's (with bit 31) argument
    float depthRange[2] = {0, 1};         // the last glDepthRange
    // glDrawArrays calls with what the vertex and colour arrays held then
    // (three floats a vertex at the pointer's stride; four bytes a colour
    // when the colour array is of unsigned bytes).
    struct drawnArrays_t {
        unsigned mode;
        int first, count;
        std::vector<float> xyz;
        std::vector<unsigned char> rgba;
    };
    std::vector<drawnArrays_t> drawnArrays;
    bool cullFace = false;  // GL_CULL_FACE as glEnable and glDisable left it
    const void *vertexPointer = nullptr;
    int vertexStride = 0;
    const void *colourPointer = nullptr;
    unsigned colourType = 0;
    int pointsDrawn = 0;      // glVertex3fv calls between glBegin(GL_POINTS) and glEnd
    bool inPoints = false;

    void reset() { *this = recordingGl_t{}; }
    int count(const std::string &name) const;
};

extern recordingGl_t recordingGl;

// With thread checking on, a call from a thread that does not hold the
// context (glXMakeCurrent of the recording driver) is counted, not recorded.
void RecordingGl_CheckThreads(bool on);
int RecordingGl_WrongThreadCalls();
bool RecordingGl_CurrentOnThisThread();

// The lookup DGL_UseTestDriver takes.
void *RecordingGl_Lookup(const char *name);
