// Model lists: the handle table, the three module registries, slots and
// their lifecycle, copies, flags, skins, names and the listings.
//
// A handle is (generation << 16) | (table index + 1): the low half is never
// 0, and a table entry's generation moves on each time its list is freed, so
// a handle kept past the free names nothing (the failure value) rather than
// whatever list takes the entry next.
//
// [SECTION] handles  [SECTION] clocks and registries  [SECTION] slots
// [SECTION] copies  [SECTION] flags, skins and names  [SECTION] listings
#include "skeletal/vesk_local.h"
#include "skeletal/vesk_public.h"

#include "core/cvar.h"
#include "core/print.h"
#include "core/str.h"
#include "renderer/model/tr_model.h"

#include <cstring>
#include <set>

// [SECTION] handles

namespace {

// Owns the model lists and gives callers integer handles in place of pointers. NewList and
// DeleteList keep the handle table, the free entries and the module registries in step, and
// V2_ListForHandle is the way back from a handle to its list. Inside a list a slot with modelIndex
// -1 is free; removing a model leaves the other slots' numbers alone, trims free slots off the end
// and frees the list once none are left. The lookups at the end lead from a slot to its mesh, and
// find surfaces and bones by name.
struct handleEntry_t {
    veskModelList_t *list = nullptr;
    uint16_t generation = 1;
};

std::vector<handleEntry_t> handles;
// Used as a stack, so the entry freed last is reused first; old handles to it therefore meet a new
// list soon, and the generation has to tell them apart.
std::vector<int32_t> freeEntries;
// Handles by module, 0 to 2. A registry owns nothing; it records which lists to free along with
// the module.
std::set<int32_t> registries[3];
int32_t clocks[2];

// entry + 1 has to fit in 16 bits: the last entry, 0xfffe, gives 0xffff, and one more would carry
// into the generation.
constexpr int32_t MAX_HANDLE_ENTRIES = 0xffff;

// Entry 0 in generation 1 gives 0x00010001. The mask keeps the sign bit clear, which lets
// V2_ListForHandle reject any handle that is not positive.
int32_t MakeHandle(int32_t entry, uint16_t generation) {
    return int32_t(uint32_t(generation & 0x7fff) << 16 | uint32_t(entry + 1));
}

// Returns a list without a registry entry; callers that want it freed with a module call
// EnterInRegistry next. DeleteList is its counterpart.
veskModelList_t *NewList() {
    int32_t entry;
    if (!freeEntries.empty()) {
        entry = freeEntries.back();
        freeEntries.pop_back();
    } else {
        if (int32_t(handles.size()) >= MAX_HANDLE_ENTRIES) {
            Com_RaiseError(ERR_DROP, "V2API: out of model list handles");
        }
        entry = int32_t(handles.size());
        handles.emplace_back();
    }
    auto *list = new veskModelList_t;
    handles[size_t(entry)].list = list;
    list->handle = MakeHandle(entry, handles[size_t(entry)].generation);
    return list;
}

// Ends every handle and every slot pointer into the list. The caller's own handle word is not
// touched here, so callers clear it themselves.
void DeleteList(veskModelList_t *list) {
    const int32_t entry = (list->handle & 0xffff) - 1;
    handleEntry_t &e = handles[size_t(entry)];
    e.list = nullptr;
    // Generation 1 becomes 2, and 0x7fff wraps to 1. An old handle could match again only after
    // its entry has been freed 32767 times.
    e.generation = uint16_t(e.generation % 0x7fff + 1);  // 1 .. 0x7fff, so a handle stays positive
    freeEntries.push_back(entry);
    // The owning module is not passed in, so all three registries are tried; erasing an absent
    // handle does nothing. This comes before the delete because the key is read from the list.
    for (std::set<int32_t> &registry : registries) {
        registry.erase(list->handle);
    }
    delete list;
}

void EnterInRegistry(const veskModelList_t *list, int32_t module) {
    // Any other module number leaves the list unregistered, so freeing a module's models will not
    // reach it.
    if (module >= 0 && module < 3) {
        registries[module].insert(list->handle);
    }
}

}  // namespace

// Comparing the whole handle is what catches stale ones: after 0x00010001 is freed, entry 0 hands
// out 0x00020001, and the old value finds a list whose handle differs, giving null.
veskModelList_t *V2_ListForHandle(int32_t handle) {
    const int32_t entry = (handle & 0xffff) - 1;
    if (handle <= 0 || entry < 0 || entry >= int32_t(handles.size())) {
        return nullptr;
    }
    veskModelList_t *list = handles[size_t(entry)].list;
    return list && list->handle == handle ? list : nullptr;
}

// The pointer goes into the slot vector, so it is good only until slots are added or trimmed or
// the list is freed.
veskModel_t *V2_UsedSlot(veskModelList_t *list, int32_t slot) {
    if (!list || slot < 0 || slot >= int32_t(list->slots.size()) || list->slots[size_t(slot)].modelIndex == -1) {
        return nullptr;
    }
    return &list->slots[size_t(slot)];
}

// [SECTION] clocks and registries

void V2API_SetClockTime(int32_t time, int32_t clock) {
    if (clock == 0 || clock == 1) {
        clocks[clock] = time;
    }
    // Clock 1 may lead clock 0 by at most 200. With clock 0 at 1000, setting clock 1 to 1200
    // stays, while 1201 resets it to 0. Moving clock 0 back can trigger the reset too.
    if (clocks[1] > clocks[0] + 200) {
        clocks[1] = 0;
    }
}

int32_t V2API_GetClockTime(int32_t clock) {
    return clock == 0 || clock == 1 ? clocks[clock] : 0;
}

void V2API_FreeModuleModels(int32_t module) {
    if (module == VESK_MODULE_ALL) {
        for (int32_t m = 0; m < 3; ++m) {
            V2API_FreeModuleModels(m);
        }
        return;
    }
    if (module < 0 || module > 2) {
        return;
    }
    while (!registries[module].empty()) {
        // A copy, because the clean call writes 0 through the pointer. The handle leaves the
        // registry first, so the loop advances even if it no longer names a list; VESK_MODULE_NONE
        // then skips the membership check, which would now fail.
        int32_t handle = *registries[module].begin();
        registries[module].erase(registries[module].begin());
        V2API_CleanVesk2Models(&handle, VESK_MODULE_NONE);
    }
}

int32_t V2API_RegisteredListCount(int32_t module) {
    return module >= 0 && module < 3 ? int32_t(registries[module].size()) : 0;
}

// [SECTION] slots

void V2_ClearSlot(veskModel_t &model) {
    // Clears just the lists and the index that marks the slot free. Other fields keep old values,
    // so whoever reuses the slot has to overwrite it whole.
    model.boneOverrides.clear();
    model.bolts.clear();
    model.surfaceOverrides.clear();
    model.modelIndex = -1;
}

namespace {

// Only the tail goes, because slot numbers are held by callers: used, free, used, free becomes
// used, free, used.
void TrimFreeSlots(veskModelList_t *list) {
    while (!list->slots.empty() && list->slots.back().modelIndex == -1) {
        list->slots.pop_back();
    }
}

}  // namespace

// Returns the slot number, or -1 on failure. A handle that is 0 or stale gets a new list and is
// overwritten; a live list keeps its present registration, whatever module is passed.
int32_t V2API_AddModelFromFile(int32_t *handle, const char *fileName, int32_t modelIndex, int32_t overrideSkin,
                               int32_t overrideShader, int32_t registerFlags, int32_t lodBias, int32_t module) {
    if (!handle || !fileName || !fileName[0]) {
        return -1;
    }
    veskModelList_t *list = V2_ListForHandle(*handle);
    if (!list) {
        list = NewList();
        *handle = list->handle;
        EnterInRegistry(list, module);
    }
    int32_t slot = -1;
    // The lowest free slot is taken first, so gaps left by removed models fill before the list
    // grows.
    for (size_t i = 0; i < list->slots.size(); ++i) {
        if (list->slots[i].modelIndex == -1) {
            slot = int32_t(i);
            break;
        }
    }
    int32_t meshHandle;
    if (slot >= 0) {
        veskModel_t &reused = list->slots[size_t(slot)];
        reused = veskModel_t{};
        meshHandle = RE_RegisterModel(fileName, 0);
        if (R_ModelForHandle(meshHandle)->type == MOD_BAD) {
            return -1;  // the slot stays free
        }
        reused.modelIndex = modelIndex;
    } else {
        meshHandle = RE_RegisterModel(fileName, registerFlags);
        if (R_ModelForHandle(meshHandle)->type == MOD_BAD) {
            // An empty list here is normally the one just made for this call. Freeing it sets the
            // handle back to 0, so a failed first add leaves nothing behind.
            if (list->slots.empty()) {
                V2API_CleanVesk2Models(handle, VESK_MODULE_NONE);
            }
            return -1;
        }
        slot = int32_t(list->slots.size());
        // The slot is appended only after the model has loaded, so a failed append leaves existing
        // slots as they were.
        list->slots.emplace_back();
        list->slots.back().modelIndex = modelIndex;
    }
    // Taken after any growth, since appending may move the slots in memory.
    veskModel_t &model = list->slots[size_t(slot)];
    model.meshHandle = meshHandle;
    model.overrideShader = overrideShader;
    model.overrideSkin = overrideSkin;
    Util_strncpyz(model.fileName, fileName, int(sizeof(model.fileName)));
    model.registerFlags = registerFlags;
    model.lodBias = lodBias;
    model.baseFrame = 0;
    model.instanceFlags = 0;
    model.attachLink = -1;
    return slot;
}

// Frees the list if it is still live and sets the caller's word to 0. Passing VESK_MODULE_NONE
// skips the ownership check.
void V2API_CleanVesk2Models(int32_t *handle, int32_t module) {
    if (!handle || !*handle) {
        return;
    }
    veskModelList_t *list = V2_ListForHandle(*handle);
    // A handle whose list is gone (freed with its module's models, say) names
    // nothing to free: only the word is cleared. A live list of another
    // module is the module's fault.
    if (list && module != VESK_MODULE_NONE && (module < 0 || module > 2 || !registries[module].count(*handle))) {
        Com_RaiseError(ERR_FATAL, "V2API_CleanVesk2Models: pointer %08x not in list %d\n", uint32_t(*handle), module);
    }
    if (list) {
        DeleteList(list);
    }
    *handle = 0;
}

// Takes the handle by address because removing the last model frees the list and has to zero the
// caller's word. Returns 1 only when a used slot was cleared.
int32_t V2API_RemoveModelAtIndex(int32_t *handle, int32_t slot) {
    if (!handle) {
        return 0;
    }
    veskModelList_t *list = V2_ListForHandle(*handle);
    veskModel_t *model = V2_UsedSlot(list, slot);
    if (!model) {
        return 0;
    }
    // Has to come before the trim, which knows free slots by their modelIndex of -1. In a list of
    // free, used, removing slot 1 lets both go, and the list with them.
    V2_ClearSlot(*model);
    TrimFreeSlots(list);
    if (list->slots.empty()) {
        DeleteList(list);
        *handle = 0;
    }
    return 1;
}

int32_t V2API_HasLiveModels(int32_t handle) {
    const veskModelList_t *list = V2_ListForHandle(handle);
    if (!list) {
        return 0;
    }
    for (const veskModel_t &model : list->slots) {
        if (model.modelIndex != -1) {
            return 1;
        }
    }
    return 0;
}

int32_t V2API_EmptyEntry() {
    return 0;
}

// Counts free slots between used ones as well: used, free, used gives 3. It is a bound for slot
// numbers, not the number of models.
int32_t V2API_GetModelSlotCount(int32_t handle) {
    const veskModelList_t *list = V2_ListForHandle(handle);
    return list ? int32_t(list->slots.size()) : 0;
}

// [SECTION] copies

namespace {

// Copies a slot into the target's first free slot, else appends it.
void CopyIntoFree(veskModelList_t *target, const veskModel_t &model) {
    for (veskModel_t &slot : target->slots) {
        if (slot.modelIndex == -1) {
            slot = model;
            return;
        }
    }
    target->slots.push_back(model);
}

}  // namespace

// A slot of -1 copies the whole list. The result is -1 on every path, so it does not tell whether
// anything was copied.
int32_t V2API_CopyModelsInto(int32_t sourceHandle, int32_t targetHandle, int32_t slot) {
    veskModelList_t *source = V2_ListForHandle(sourceHandle);
    veskModelList_t *target = V2_ListForHandle(targetHandle);
    if (!source || !target) {
        return -1;
    }
    if (slot == -1) {
        // A copy of the list itself must not see its own growth.
        const std::vector<veskModel_t> copies = source->slots;
        // Slots pack as they are copied, since a free one copied over is filled by the next model:
        // A, free, B into an empty list ends as A, B. Slot numbers in the target can therefore
        // differ from the source.
        for (const veskModel_t &model : copies) {
            CopyIntoFree(target, model);
        }
    } else if (slot >= 0 && slot < int32_t(source->slots.size())) {
        // Copied out first because source and target may be the same list, whose slots can move
        // when it grows.
        const veskModel_t copy = source->slots[size_t(slot)];
        CopyIntoFree(target, copy);
    }
    return -1;
}

// Replaces whatever the target slot holds; a targetSlot of -1 appends. The slot number comes back
// even when nothing was copied, so it is no sign of success.
int32_t V2API_CopyOneModel(int32_t sourceHandle, int32_t slot, int32_t targetHandle, int32_t targetSlot) {
    veskModelList_t *source = V2_ListForHandle(sourceHandle);
    veskModelList_t *target = V2_ListForHandle(targetHandle);
    if (!source || slot < 0 || slot >= int32_t(source->slots.size()) || !target) {
        return targetSlot;
    }
    if (targetSlot == -1) {
        targetSlot = int32_t(target->slots.size());
    }
    if (targetSlot < 0 || targetSlot > 0x3ff) {
        return targetSlot;  // past what an attachment link can name
    }
    const veskModel_t copy = source->slots[size_t(slot)];
    // Grows the list just far enough: with 2 slots and a targetSlot of 5 it becomes 6 long, and
    // the slots between are default ones.
    if (int32_t(target->slots.size()) < targetSlot + 1) {
        target->slots.resize(size_t(targetSlot) + 1);
    }
    target->slots[size_t(targetSlot)] = copy;
    return targetSlot;
}

void V2API_CloneModelList(int32_t sourceHandle, int32_t *target, int32_t module) {
    // A word that is not 0 may still name a live list, which overwriting it would orphan, so
    // nothing is done.
    if (!target || *target) {
        return;
    }
    veskModelList_t *list = NewList();
    *target = list->handle;
    EnterInRegistry(list, module);
    // If the source handle names no list, nothing is copied and the target keeps its new, empty
    // list, still registered with the module.
    V2API_CopyModelsInto(sourceHandle, list->handle, -1);
}

// [SECTION] flags, skins and names

int32_t V2API_SetModelFlagsAt(int32_t handle, int32_t slot, int32_t flags) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || slot < 0 || slot >= int32_t(list->slots.size())) {
        return 0;
    }
    veskModel_t &model = list->slots[size_t(slot)];
    // Callers cannot change VESK_INSTANCE_ORIGINBOLT: it is stripped from their flags and kept
    // from the slot. Setting 0 on a slot that has the bit leaves exactly that bit.
    // V2API_GetModelFlagsAt hides it, so writing back what was read changes nothing.
    model.instanceFlags = (flags & ~VESK_INSTANCE_ORIGINBOLT) | (model.instanceFlags & VESK_INSTANCE_ORIGINBOLT);
    return 1;
}

int32_t V2API_GetModelFlagsAt(int32_t handle, int32_t slot) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || slot < 0 || slot >= int32_t(list->slots.size())) {
        return 0;
    }
    return list->slots[size_t(slot)].instanceFlags & ~VESK_INSTANCE_ORIGINBOLT;
}

int32_t V2API_SetModelSkin(int32_t handle, int32_t slot, int32_t skin) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (list && slot >= 0 && slot < int32_t(list->slots.size())) {
        list->slots[size_t(slot)].overrideSkin = skin;
        return 1;
    }
    return 0;
}

int32_t V2API_LoadSkinVariation(const char *name, int32_t pairCount, const char *pairs) {
    // Null strings are replaced by empty ones, so the renderer gets a valid pointer for both.
    return RE_RegisterSkinVariation(name ? name : "", pairCount, pairs ? pairs : "");
}

const char *V2API_GetAnimNameOfHandle(int32_t meshHandle) {
    const mdxmHeader_t *mesh = V2_MeshForHandle(meshHandle);
    return mesh ? mesh->animName : nullptr;
}

const char *V2API_GetAnimNameOfModel(int32_t handle, int32_t slot) {
    veskModelList_t *list = V2_ListForHandle(handle);
    if (!list || slot < 0 || slot >= int32_t(list->slots.size())) {
        return nullptr;
    }
    // Uses the mesh handle stored when the slot was filled, unlike V2_SlotMeshHandle, which
    // registers the file name again. The returned string is not copied.
    return V2API_GetAnimNameOfHandle(list->slots[size_t(slot)].meshHandle);
}

int32_t V2API_ReleaseSharedSets(int32_t handle) {
    // Gore sets are not made by this build, so a slot never holds one.
    (void)handle;
    return 0;
}

// [SECTION] listings

void V2API_PrintSurfaceList(int32_t handle, int32_t slot) {
    // A bad handle, a free slot or a missing mesh each end as null, and the command then prints
    // nothing.
    veskModel_t *model = V2_UsedSlot(V2_ListForHandle(handle), slot);
    const mdxmHeader_t *mesh = model ? V2_SlotMesh(*model, nullptr) : nullptr;
    if (!mesh) {
        return;
    }
    const bool verbose = Cvar_IntOf("r_verbose") != 0;
    for (int32_t s = 0; s < mesh->numSurfaces; ++s) {
        const mdxmHierarchyEntry_t *entry = V2_MeshSurfaceEntry(mesh, s);
        Com_PrintMessage("Surface %i Name %s\n", s, entry->name);
        if (verbose) {
            Com_PrintMessage("Num Descendants %i\n", entry->numChildren);
            for (int32_t c = 0; c < entry->numChildren; ++c) {
                Com_PrintMessage("Descendant %i\n", V2_EntryChildren(entry)[c]);
            }
        }
    }
}

void V2API_PrintBoneList(int32_t handle, int32_t slot) {
    veskModel_t *model = V2_UsedSlot(V2_ListForHandle(handle), slot);
    const mdxaHeader_t *anim = model ? V2_AnimForMesh(V2_SlotMesh(*model, nullptr)) : nullptr;
    if (!anim) {
        return;
    }
    const bool verbose = Cvar_IntOf("r_verbose") != 0;
    for (int32_t b = 0; b < anim->numBones; ++b) {
        const mdxaBone_t *bone = V2_AnimBone(anim, b);
        Com_PrintMessage("Bone %i Name %s\n", b, bone->name);
        // basePose is a 3x4 matrix stored row by row, so elements 3, 7 and 11 are its last column,
        // the translation.
        Com_PrintMessage("X pos %f, Y pos %f, Z pos %f\n", double(bone->basePose[3]), double(bone->basePose[7]),
                         double(bone->basePose[11]));
        if (verbose) {
            Com_PrintMessage("Num Descendants %i\n", bone->numChildren);
            for (int32_t c = 0; c < bone->numChildren; ++c) {
                Com_PrintMessage("Descendant %i\n", V2_BoneChildren(bone)[c]);
            }
        }
    }
}

// [SECTION] shared lookups

int32_t V2_TableEntry(const veskModelTable_t *table, int32_t index) {
    // A missing table or lookup function gives 0, the same as a lookup that itself returns 0.
    return table && table->lookup ? table->lookup(table, index) : 0;
}

int32_t V2_SlotMeshHandle(const veskModel_t &model, const veskModelTable_t *table) {
    // The order of choice is file name, then the caller's table, then the stored handle. A slot
    // with a file name ignores the table, and a null table is allowed.
    if (model.fileName[0]) {
        return RE_RegisterModel(model.fileName, 0);
    }
    return table ? V2_TableEntry(table, model.modelIndex) : model.meshHandle;
}

const mdxmHeader_t *V2_SlotMesh(const veskModel_t &model, const veskModelTable_t *table) {
    return V2_MeshForHandle(V2_SlotMeshHandle(model, table));
}

// Returns the first match, ignoring case, or -1. The null tests sit in the loop condition, so a
// null mesh or name falls straight through to -1.
int32_t V2_FindSurface(const mdxmHeader_t *mesh, const char *name) {
    for (int32_t s = 0; mesh && name && s < mesh->numSurfaces; ++s) {
        if (!Util_CompareNoCase(V2_MeshSurfaceEntry(mesh, s)->name, name)) {
            return s;
        }
    }
    return -1;
}

// Works as V2_FindSurface does, over the animation's bones: null input and an unknown name both
// give -1.
int32_t V2_FindBone(const mdxaHeader_t *anim, const char *name) {
    for (int32_t b = 0; anim && name && b < anim->numBones; ++b) {
        if (!Util_CompareNoCase(V2_AnimBone(anim, b)->name, name)) {
            return b;
        }
    }
    return -1;
}

// An override replaces the mesh's own flags entirely; the two are not merged, and the first
// override for the surface wins. Without one, mesh has to be valid and surface in its range, as
// neither is checked here.
uint32_t V2_SurfaceFlags(const veskModel_t &model, const mdxmHeader_t *mesh, int32_t surface) {
    for (const veskSurfaceOverride_t &o : model.surfaceOverrides) {
        if (o.surfaceIndex == surface) {
            return o.flags;
        }
    }
    return V2_MeshSurfaceEntry(mesh, surface)->flags;
}
