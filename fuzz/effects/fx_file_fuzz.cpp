// Effect-file text as a download may deliver it: parsed and built into an
// effect, then played and stepped for a few frames. The names it mentions
// (nested effects, shaders, models, sounds) go through the real registrations:
// nested effect files are looked up in an empty game root. Beyond "no crash,
// no leak, no overflow" it checks that an effect keeps at most 24 templates,
// that every template's name fits its field and that the scheduled list stays
// within its cap.
#include "core/cvar.h"
#include "effects/fx_export.h"
#include "effects/fx_groups.h"
#include "effects/fx_scheduler.h"
#include "tests/support/service_start.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Fail(const char *what) {
    fprintf(stderr, "effect file fuzz: %s\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Services_Once([] {
        Services_StartForMaps();
        FX_StartSystem(0);
    });
    const std::string text(reinterpret_cast<const char *>(data), size);
    const effectId_t id = fxScheduler.BuildEffectFromText("fuzz", text.c_str());
    if (!id) {
        Fail("the table had room yet no id came back");
    }
    const effectTemplate_t *effect = fxScheduler.Effect(id);
    if (effect->primitiveCount < 0 || effect->primitiveCount > FX_MAX_EFFECT_PRIMITIVES) {
        Fail("primitive count out of range");
    }
    for (int i = 0; i < effect->primitiveCount; ++i) {
        if (strnlen(effect->primitives[i]->name, sizeof effect->primitives[i]->name) >=
            sizeof effect->primitives[i]->name) {
            Fail("template name not terminated");
        }
    }
    const vec3_t origin = {0, 0, 0};
    const vec3_t direction = {0, 0, 1};
    int32_t t = 1000;
    FX_SetFrameTime(t);
    FX_SetFrameTime(t += 16);
    fxScheduler.PlayEffectDir(id, origin, direction, -1, -1);
    for (int frame = 0; frame < 4; ++frame) {
        FX_SetFrameTime(t += 50);
        FX_RunFrame();
        if (fxScheduler.ScheduledCount() > FX_MAX_SCHEDULED) {
            Fail("scheduled list past its cap");
        }
        if (FX_ActiveCount() > FX_MAX_LIVE_PRIMITIVES) {
            Fail("live primitives past their cap");
        }
    }
    FX_ClearAll(true);
    return 0;
}
