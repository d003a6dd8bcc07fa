/* The skeletal switches that the test client game ("cgt_" cvars, "CGT"
 * lines) and the test server game ("tm_", "TGM") share. Each frame, for
 * the cvars whose text changed:
 *   <p>skeletal NAME          makes a model list of that mesh (freeing the
 *                             last), "skeletal handle=H surfaces=N bones=N"
 *                             (the counts read from the mesh and animation
 *                             files); an empty value frees it;
 *   <p>anim "START END SPEED [AT [BONE]]"
 *                             loops frames START to END on BONE (default
 *                             "root") from time AT (default now);
 *   <p>bonepose "NAME PITCH YAW ROLL [FLAGS]"
 *                             angles on a bone (flags default 1: they
 *                             replace its animation, turning about its pivot);
 *   <p>bone NAME              "bone name=NAME bolt=B matrix=..." (12 numbers
 *                             by rows) at the origin, now;
 *   <p>bolt "NAME [TIME]"     "bolt origin=x,y,z axes=f,f,f,l,l,l,u,u,u
 *                             time=T name=NAME" at the origin, at TIME
 *                             (default now).
 * The lines of bone and bolt come again whenever any of the others changes;
 * a new model takes the animation and the angles again. */
#ifndef DOZIVE_TEST_SKELETAL_H
#define DOZIVE_TEST_SKELETAL_H

#include "modules/module_abi.h"
#include "modules/test/test_game_exports.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

struct testSkeletalTraps_t {
    const char *prefix;     /* "CGT" */
    const char *cvarPrefix; /* "cgt_" */
    int print, cvarText, fsOpen, fsRead, fsClose;
    int addModel, clean, createBolt, boltMatrix, angleOverride, startAnimation;
};

class TestSkeletal {
public:
    void Frame(dzSyscall_t sys, const testSkeletalTraps_t &traps, int time) {
        sys_ = sys;
        traps_ = &traps;
        bool changed = false;
        char text[128];
        if (Changed("skeletal", model_, text)) {
            changed = true;
            MakeModel(text);
            anim_[0] = pose_[0] = '\0';  // a new model takes them again
        }
        if (Changed("anim", anim_, text)) {
            changed = true;
            StartAnimation(text, time);
        }
        if (Changed("bonepose", pose_, text)) {
            changed = true;
            SetPose(text, time);
        }
        if (Changed("bone", bone_, text) || (changed && bone_[0])) {
            ReportBone(bone_, time);
        }
        if (Changed("bolt", bolt_, text) || (changed && bolt_[0])) {
            ReportBolt(bolt_, time);
        }
    }

private:
    template <typename... Args>
    intptr_t Call(int number, Args... args) {
        return TestSyscall(sys_, number, args...);
    }

    __attribute__((format(printf, 2, 3))) void Report(const char *format, ...) {
        char line[1100];
        va_list ap;
        va_start(ap, format);
        TestFormatReport(line, sizeof line, traps_->prefix, format, ap);
        va_end(ap);
        Call(traps_->print, line);
    }

    // The cvar's text into `text`; true when it differs from `last` (which
    // then takes it).
    bool Changed(const char *name, char *last, char *text) {
        char cvar[64];
        snprintf(cvar, sizeof cvar, "%s%s", traps_->cvarPrefix, name);
        Call(traps_->cvarText, cvar, text, 128);
        if (!strcmp(text, last)) {
            return false;
        }
        snprintf(last, 128, "%s", text);
        return true;
    }

    // Bytes at the start of a file; false when it is shorter.
    bool ReadStart(const char *name, void *out, int size) {
        int32_t file = 0;
        const int length = int(Call(traps_->fsOpen, name, &file, 0));
        if (!file) {
            return false;
        }
        const bool enough = length >= size;
        if (enough) {
            Call(traps_->fsRead, out, size, file);
        }
        Call(traps_->fsClose, file);
        return enough;
    }

    void MakeModel(const char *name) {
        if (handle_) {
            Call(traps_->clean, &handle_);
        }
        if (!name[0]) {
            return;
        }
        const int slot = int(Call(traps_->addModel, &handle_, name, 0, 0, 0, 0, 0));
        int surfaces = -1, bones = -1;
        uint8_t mesh[164];
        if (slot >= 0 && ReadStart(name, mesh, sizeof mesh)) {
            memcpy(&surfaces, mesh + 152, 4);
            char anim[80];
            snprintf(anim, sizeof anim, "%.63s.vka", reinterpret_cast<const char *>(mesh + 72));
            uint8_t header[100];
            if (ReadStart(anim, header, sizeof header)) {
                memcpy(&bones, header + 84, 4);
            }
        }
        Report("skeletal handle=%d surfaces=%d bones=%d", slot >= 0 ? handle_ : 0, surfaces, bones);
    }

    void StartAnimation(const char *text, int time) {
        int start = 0, end = 0, at = time;
        float speed = 0;
        char bone[64] = "root";
        if (!handle_ || sscanf(text, "%d %d %f %d %63s", &start, &end, &speed, &at, bone) < 3) {
            return;
        }
        const int ok = int(Call(traps_->startAnimation, handle_, 0, bone, start, end, 0x10, DZ_FloatToArg(speed), at,
                                DZ_FloatToArg(-1.0f), 0));
        Report("anim bone=%s start=%d end=%d speed=%g at=%d ok=%d", bone, start, end, double(speed), at, ok);
    }

    void SetPose(const char *text, int time) {
        char bone[64];
        float angles[3];
        int flags = 1;
        if (!handle_ || sscanf(text, "%63s %f %f %f %d", bone, &angles[0], &angles[1], &angles[2], &flags) < 4) {
            return;
        }
        // Up +Z, right -Y, forward +X: the angles land as pitch, yaw and roll.
        const int ok = int(Call(traps_->angleOverride, handle_, 0, bone, angles, flags, 2, 6, 1, 0, 0, time));
        Report("bonepose bone=%s angles=%g,%g,%g ok=%d", bone, double(angles[0]), double(angles[1]), double(angles[2]),
               ok);
    }

    // The world matrix of a bolt on `name` at the origin; false without one.
    bool BoltMatrix(const char *name, int time, float out[12], int *bolt) {
        static const float zero[3] = {0, 0, 0};
        *bolt = handle_ ? int(Call(traps_->createBolt, handle_, 0, name)) : -1;
        return *bolt >= 0 && Call(traps_->boltMatrix, handle_, 0, *bolt, out, zero, zero, time, 0, zero);
    }

    void ReportBone(const char *name, int time) {
        float m[12];
        int bolt = -1;
        if (!name[0] || !BoltMatrix(name, time, m, &bolt)) {
            Report("bone name=%s bolt=%d", name, bolt);
            return;
        }
        Report("bone name=%s bolt=%d matrix=%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f", name, bolt,
               double(m[0]), double(m[1]), double(m[2]), double(m[3]), double(m[4]), double(m[5]), double(m[6]),
               double(m[7]), double(m[8]), double(m[9]), double(m[10]), double(m[11]));
    }

    void ReportBolt(const char *text, int time) {
        char name[64] = "";
        int at = time;
        sscanf(text, "%63s %d", name, &at);
        float m[12];
        int bolt = -1;
        if (!name[0] || !BoltMatrix(name, at, m, &bolt)) {
            Report("bolt name=%s bolt=%d", name, bolt);
            return;
        }
        Report("bolt origin=%.5f,%.5f,%.5f axes=%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f time=%d name=%s",
               double(m[3]), double(m[7]), double(m[11]), double(m[0]), double(m[4]), double(m[8]), double(m[1]),
               double(m[5]), double(m[9]), double(m[2]), double(m[6]), double(m[10]), at, name);
    }

    dzSyscall_t sys_ = nullptr;
    const testSkeletalTraps_t *traps_ = nullptr;
    int32_t handle_ = 0;
    char model_[128] = "";
    char anim_[128] = "";
    char pose_[128] = "";
    char bone_[128] = "";
    char bolt_[128] = "";
};

#endif
