// Skeletal system calls of the three game modules. The three tables map
// their numbers onto one set of operations whose arguments are the same in
// every module.
//
// Lists travel as handles, so the calls that take the host address of one
// slot record take (list, slot) in its place: print bones and surfaces, the
// instance flags, the origin bolt, the skin. A call that would hand a module
// a host address (the animation name of a slot) answers 1 when the slot has
// a name and 0 otherwise; the name itself comes through the copy call.
// Every module address is translated with the length it touches: matrices
// 48 bytes, vectors 12, the name buffer 64. The caller's table of model
// handles is read one entry at a time, for indexes 0 to 1023 only.
// Gore marks and ray tests (cg 177, 189; sg 630) are not built and answer 0.
#include "skeletal/vesk_traps.h"

#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"

#include "core/str.h"
#include "vm/vm_trap_args.h"

#include <cstring>

namespace {

// OP_NONE doubles as the "no such number" answer of Lookup, so a table entry holding it would make
// Dispatch decline that number.
enum veskOp_t {
    OP_NONE,
    OP_PRINT_BONES,
    OP_PRINT_SURFACES,
    OP_CREATE_BOLT,
    OP_SET_ATTACH_LINK,
    OP_RELEASE_BOLT,
    OP_ATTACH_TO_BOLT,
    OP_DETACH,
    OP_HAS_LIVE,
    OP_EMPTY,
    OP_BOLT_MATRIX,
    OP_ADD_MODEL,
    OP_CLEAN,
    OP_ANGLE_OVERRIDE,
    OP_START_ANIMATION,
    OP_READ_ANIMATION,
    OP_SURFACE_FLAGS,
    OP_ROOT_SURFACE,
    OP_ORIGIN_BOLT,
    OP_ANIM_NAME_OF_MODEL,
    OP_COPY_MODELS,
    OP_COPY_ONE,
    OP_CLONE,
    OP_REMOVE,
    OP_GORE,
    OP_RELEASE_SHARED,
    OP_SET_INSTANCE_FLAGS,
    OP_GET_INSTANCE_FLAGS,
    OP_SET_FLAGS_AT,
    OP_GET_FLAGS_AT,
    OP_SLOT_COUNT,
    OP_ANIM_NAME_OF_HANDLE,
    OP_FIND_BOLT,
    OP_ATTACH_BOLT_INDEX,
    OP_SKIN_VARIATION,
    OP_SET_SKIN,
    OP_RAY,
};

// Client game 154 to 189 in order.
const veskOp_t cgameOps[] = {
    OP_PRINT_BONES,        OP_PRINT_SURFACES,     OP_CREATE_BOLT,       OP_SET_ATTACH_LINK, OP_RELEASE_BOLT,
    OP_ATTACH_TO_BOLT,     OP_DETACH,             OP_HAS_LIVE,          OP_EMPTY,           OP_BOLT_MATRIX,
    OP_ADD_MODEL,          OP_CLEAN,              OP_ANGLE_OVERRIDE,    OP_START_ANIMATION, OP_READ_ANIMATION,
    OP_SURFACE_FLAGS,      OP_ROOT_SURFACE,       OP_ORIGIN_BOLT,       OP_ANIM_NAME_OF_MODEL, OP_COPY_MODELS,
    OP_COPY_ONE,           OP_CLONE,              OP_REMOVE,            OP_GORE,            OP_RELEASE_SHARED,
    OP_SET_INSTANCE_FLAGS, OP_GET_INSTANCE_FLAGS, OP_SET_FLAGS_AT,      OP_GET_FLAGS_AT,    OP_SLOT_COUNT,
    OP_ANIM_NAME_OF_HANDLE, OP_FIND_BOLT,         OP_ATTACH_BOLT_INDEX, OP_SKIN_VARIATION,  OP_SET_SKIN,
    OP_RAY,
};
// An entry's place is its trap number less 154, and 189 - 154 + 1 = 36. The count catches a lost
// or added entry but not two swapped ones, which would send calls to the wrong operation.
static_assert(sizeof(cgameOps) / sizeof(cgameOps[0]) == 36, "client game 154 to 189");

// Server game 584 to 599, then 630 to 633.
const veskOp_t gameOps[] = {
    OP_PRINT_BONES,    OP_PRINT_SURFACES, OP_HAS_LIVE,       OP_EMPTY,
    OP_BOLT_MATRIX,    OP_ADD_MODEL,      OP_CREATE_BOLT,    OP_SET_ATTACH_LINK,
    OP_ANGLE_OVERRIDE, OP_START_ANIMATION, OP_ANIM_NAME_OF_MODEL, OP_COPY_MODELS,
    OP_COPY_ONE,       OP_CLONE,          OP_REMOVE,         OP_CLEAN,
};
// Entry 0 is 630 and entry 3 is 633. The range has its own table because Lookup works by offset;
// 600 to 629 lie in neither table and are declined.
const veskOp_t gameSecondOps[] = {OP_RAY, OP_SKIN_VARIATION, OP_SET_SKIN, OP_ANIM_NAME_OF_HANDLE};

// User interface 116 to 132, then 138 to 141.
const veskOp_t uiOps[] = {
    OP_PRINT_BONES,     OP_PRINT_SURFACES, OP_CREATE_BOLT,    OP_RELEASE_BOLT,  OP_ATTACH_TO_BOLT,
    OP_HAS_LIVE,        OP_EMPTY,          OP_BOLT_MATRIX,    OP_ADD_MODEL,     OP_CLEAN,
    OP_ANGLE_OVERRIDE,  OP_START_ANIMATION, OP_ANIM_NAME_OF_MODEL, OP_COPY_MODELS, OP_COPY_ONE,
    OP_CLONE,           OP_REMOVE,
};
// Entry 0 is 138, so 133 to 137 are declined.
const veskOp_t uiSecondOps[] = {OP_SURFACE_FLAGS, OP_SKIN_VARIATION, OP_SET_SKIN, OP_ANIM_NAME_OF_HANDLE};

constexpr int32_t MODEL_TABLE_ENTRIES = 1024;
constexpr int32_t NAME_BUFFER = 64;

// What one call carries: the dispatcher's name for the argument helpers, the raw arguments with
// the trap number in a[0], and the module. The module is set by the entry point and not read from
// the arguments, so new and cloned lists are registered under the caller's own number.
struct trapContext_t {
    const char *dispatcher;
    const intptr_t *a;
    int32_t module;
};

// Keeps the low 32 bits, so an argument slot holding 0xFFFFFFFF on a 64-bit host comes out as -1,
// the value used for "none".
int32_t Int(intptr_t value) {
    return int32_t(value);
}

// Address 0 means the vector was left out and is passed on as null; any other address must cover
// three floats.
const float *Vector(const trapContext_t &c, intptr_t address) {
    return address ? vmTrapArgs::Req<float>(c.dispatcher, address, 3) : nullptr;
}

// One entry of the module's table of model handles, read through the module
// host as it is needed.
int32_t ModuleTableEntry(const veskModelTable_t *table, int32_t index) {
    // context holds a module address dressed as a pointer. It must never be dereferenced, only
    // turned back into a number and translated.
    const auto base = reinterpret_cast<intptr_t>(table->context);
    if (!base || index < 0 || index >= MODEL_TABLE_ENTRIES) {
        return 0;
    }
    // Entries are 4 bytes apart, so index 10 is read at base + 40 and the last one, 1023, at base
    // + 4092. Translating each entry by itself means a table shorter than 1024 entries is not
    // refused as a whole.
    const auto *entry = static_cast<const int32_t *>(VM_PointerFromArg(base + intptr_t(index) * 4, 4));
    // Stays 0 when the address does not translate, the same answer as for a missing table or an
    // index out of range.
    int32_t value = 0;
    if (entry) {
        memcpy(&value, entry, sizeof(value));
    }
    return value;
}

// Reads nothing yet: the address is only stored for ModuleTableEntry. Address 0 still makes a
// usable table, one that answers 0 for every index.
veskModelTable_t ModuleTable(intptr_t address) {
    return veskModelTable_t{ModuleTableEntry, reinterpret_cast<const void *>(address)};
}

// Unpacks the arguments, which start at a[1], and makes the one matching call. Operations that may
// create or destroy a list get the translated address of the module's handle word, so that it can
// be rewritten; the others get the handle's value. Operations without a result return 0, so
// Dispatch has something to store each time.
intptr_t Run(const trapContext_t &c, veskOp_t op) {
    using vmTrapArgs::Float;
    using vmTrapArgs::Req;
    using vmTrapArgs::Text;
    const intptr_t *a = c.a;
    const char *d = c.dispatcher;
    switch (op) {
        case OP_PRINT_BONES:
            V2API_PrintBoneList(Int(a[1]), Int(a[2]));
            return 0;
        case OP_PRINT_SURFACES:
            V2API_PrintSurfaceList(Int(a[1]), Int(a[2]));
            return 0;
        case OP_CREATE_BOLT:
            return V2API_CreateBolt(Int(a[1]), Int(a[2]), Text(a[3]));
        case OP_SET_ATTACH_LINK:
            return V2API_SetAttachLink(Int(a[1]), Int(a[2]), Int(a[3]));
        case OP_RELEASE_BOLT:
            return V2API_ReleaseBolt(Int(a[1]), Int(a[2]), Int(a[3]));
        case OP_ATTACH_TO_BOLT:
            return V2API_AttachModelToBolt(Int(a[1]), Int(a[2]), Int(a[3]), Int(a[4]), Int(a[5]));
        case OP_DETACH:
            return V2API_DetachFromBolt(Int(a[1]), Int(a[2]));
        case OP_HAS_LIVE:
            return V2API_HasLiveModels(Int(a[1]));
        case OP_EMPTY:
            return V2API_EmptyEntry();
        case OP_BOLT_MATRIX: {
            float *out = Req<float>(d, a[4], 12);
            // The table lives in this stack frame, so the pointer handed on is good only until the
            // call returns. Its address is a[8], between the time and the scale.
            const veskModelTable_t table = ModuleTable(a[8]);
            return V2API_ComputeBoltMatrix(Int(a[1]), Int(a[2]), Int(a[3]), out, Vector(c, a[5]), Vector(c, a[6]),
                                           Int(a[7]), &table, Vector(c, a[9]));
        }
        case OP_ADD_MODEL:
            return V2API_AddModelFromFile(Req<int32_t>(d, a[1]), Text(a[2]), Int(a[3]), Int(a[4]), Int(a[5]),
                                          Int(a[6]), Int(a[7]), c.module);
        case OP_CLEAN:
            V2API_CleanVesk2Models(Req<int32_t>(d, a[1]), c.module);
            return 0;
        case OP_ANGLE_OVERRIDE: {
            const veskModelTable_t table = ModuleTable(a[9]);
            // The angles are required here, unlike the vectors of the bolt matrix, so they go
            // straight to Req and address 0 is not turned into null.
            return V2API_SetBoneAngleOverride(Int(a[1]), Int(a[2]), Text(a[3]), Req<float>(d, a[4], 3), Int(a[5]),
                                              Int(a[6]), Int(a[7]), Int(a[8]), &table, Int(a[10]), Int(a[11]));
        }
        case OP_START_ANIMATION:
            // Speed (a[7]) and the set frame (a[9]) are floats and go through Float; the result of
            // Int would be converted by value instead.
            return V2API_StartBoneAnimation(Int(a[1]), Int(a[2]), Text(a[3]), Int(a[4]), Int(a[5]), Int(a[6]),
                                            Float(a[7]), Int(a[8]), Float(a[9]), Int(a[10]));
        case OP_READ_ANIMATION: {
            // Only the frame goes back to the module.
            float frame = -1;
            const int32_t found = V2API_ReadBoneAnimation(Int(a[1]), Int(a[2]), Text(a[3]), Int(a[4]), &frame,
                                                          nullptr, nullptr, nullptr, nullptr);
            // The output is optional: with no pointer the module still learns from the result
            // whether the bone has an animation. When it has none, -1 is written.
            if (float *out = vmTrapArgs::Ptr<float>(d, a[5])) {
                *out = frame;
            }
            return found;
        }
        case OP_SURFACE_FLAGS:
            return V2API_SetSurfaceFlagsByName(Int(a[1]), Int(a[2]), Text(a[3]), Int(a[4]));
        case OP_ROOT_SURFACE:
            return V2API_SetRootSurfaceByName(Req<int32_t>(d, a[1]), Int(a[2]), Text(a[3]));
        case OP_ORIGIN_BOLT:
            return V2API_SetOriginBolt(Int(a[1]), Int(a[2]), Int(a[3]));
        case OP_ANIM_NAME_OF_MODEL:
            return V2API_GetAnimNameOfModel(Int(a[1]), Int(a[2])) ? 1 : 0;
        case OP_COPY_MODELS:
            return V2API_CopyModelsInto(Int(a[1]), Int(a[2]), Int(a[3]));
        case OP_COPY_ONE:
            return V2API_CopyOneModel(Int(a[1]), Int(a[2]), Int(a[3]), Int(a[4]));
        case OP_CLONE:
            // The source goes by value and only the target's handle word can change. The 0
            // returned says nothing of whether a list was cloned.
            V2API_CloneModelList(Int(a[1]), Req<int32_t>(d, a[2]), c.module);
            return 0;
        case OP_REMOVE:
            return V2API_RemoveModelAtIndex(Req<int32_t>(d, a[1]), Int(a[2]));
        case OP_RELEASE_SHARED:
            return V2API_ReleaseSharedSets(Int(a[1]));
        // Client game 179 and 181 both end in this setter, and 180 and 182 in the getter, so a
        // change to either function shows under both numbers.
        case OP_SET_INSTANCE_FLAGS:
            return V2API_SetModelFlagsAt(Int(a[1]), Int(a[2]), Int(a[3]));
        case OP_GET_INSTANCE_FLAGS:
            return V2API_GetModelFlagsAt(Int(a[1]), Int(a[2]));
        case OP_SET_FLAGS_AT:
            return V2API_SetModelFlagsAt(Int(a[1]), Int(a[2]), Int(a[3]));
        case OP_GET_FLAGS_AT:
            return V2API_GetModelFlagsAt(Int(a[1]), Int(a[2]));
        case OP_SLOT_COUNT:
            return V2API_GetModelSlotCount(Int(a[1]));
        case OP_ANIM_NAME_OF_HANDLE: {
            char *out = static_cast<char *>(vmTrapArgs::Bytes(d, a[3], NAME_BUFFER));
            veskModelList_t *list = V2_ListForHandle(Int(a[1]));
            const int32_t slot = Int(a[2]);
            // The slot is indexed directly here, so its range is checked first, and the null test
            // on the list has to come before the size is read.
            const char *name = list && slot >= 0 && slot < int32_t(list->slots.size())
                                   ? V2API_GetAnimNameOfHandle(list->slots[size_t(slot)].meshHandle)
                                   : nullptr;
            // The buffer is written on failure too, so the module finds an empty string there and
            // not its old contents. The size passed is the length translated above.
            Util_strncpyz(out, name ? name : "", NAME_BUFFER);
            return name ? 1 : 0;
        }
        case OP_FIND_BOLT:
            return V2API_FindBoltByName(Int(a[1]), Int(a[2]), Text(a[3]));
        case OP_ATTACH_BOLT_INDEX:
            return V2API_GetAttachBoltIndex(Int(a[1]), Int(a[2]));
        case OP_SKIN_VARIATION:
            return V2API_LoadSkinVariation(Text(a[1]), Int(a[2]), Text(a[3]));
        case OP_SET_SKIN:
            return V2API_SetModelSkin(Int(a[1]), Int(a[2]), Int(a[3]));
        // The gore and ray numbers stand in the tables, so Dispatch reports them as handled with
        // result 0 instead of declining them.
        case OP_GORE:
        case OP_RAY:
        case OP_NONE:
            return 0;
    }
    // The switch has no default, which lets a compiler warn when a new operation lacks a case.
    return 0;
}

template <size_t N>
veskOp_t Lookup(const veskOp_t (&ops)[N], intptr_t number, intptr_t first) {
    // The range is tested before the subtraction, so the index stays within 0 to N - 1. For the
    // client game 164 gives entry 10, OP_ADD_MODEL, while 190 gives OP_NONE.
    return number >= first && number < first + intptr_t(N) ? ops[number - first] : OP_NONE;
}

// A module's two ranges of numbers (the second may be empty) to one call.
template <size_t N, size_t M>
bool Dispatch(const intptr_t *args, intptr_t *result, const trapContext_t &context, const veskOp_t (&first)[N],
              intptr_t firstNumber, const veskOp_t (&second)[M], intptr_t secondNumber) {
    veskOp_t op = Lookup(first, args[0], firstNumber);
    if (op == OP_NONE) {
        // The second range is tried only when the first misses, so the first would win if the two
        // ever overlapped.
        op = Lookup(second, args[0], secondNumber);
    }
    if (op == OP_NONE) {
        // Declining leaves *result untouched, and the caller must not read it as an answer.
        return false;
    }
    *result = Run(context, op);
    return true;
}

// C++ has no arrays of length zero, so a single OP_NONE plays the empty range. Trap number 0 does
// match it, but the entry itself means "not found" and the call is still declined.
const veskOp_t noOps[1] = {OP_NONE};

}  // namespace

bool V2_CGameTrap(const intptr_t *args, intptr_t *result) {
    return Dispatch(args, result, {"CL_DispatchCGameTrap", args, VESK_MODULE_CGAME}, cgameOps, 154, noOps, 0);
}

// For example, 599 is the last entry of the first table, OP_CLEAN, and 631 is entry 1 of the
// second, OP_SKIN_VARIATION.
bool V2_GameTrap(const intptr_t *args, intptr_t *result) {
    return Dispatch(args, result, {"SV_DispatchGameTrap", args, VESK_MODULE_GAME}, gameOps, 584, gameSecondOps, 630);
}

// The start numbers must agree with the order of the tables: 116 is OP_PRINT_BONES, 132 is
// OP_REMOVE and 138 is OP_SURFACE_FLAGS.
bool V2_UITrap(const intptr_t *args, intptr_t *result) {
    return Dispatch(args, result, {"CL_DispatchUITrap", args, VESK_MODULE_UI}, uiOps, 116, uiSecondOps, 138);
}
