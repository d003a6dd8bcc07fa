// Ambient sound sets: a looped wave plus random one-shot sub-waves at random
// volumes and intervals, described in "sound/sound.txt". General sets play
// around the listener and cross-fade over a second when the set changes;
// local sets play at a position and fade out towards their radius.
//
// "sound/sound.txt" is data that may come with a downloaded archive: names
// are bounded copies (63 characters), built sound names over 63 characters
// are a warning and handle 0, and a set stores at most 8 sub-waves.
//
// [SECTION] sets and containers
// [SECTION] parsing
// [SECTION] playing
#include "sound/snd_local.h"

#include "core/mathlib.h"
#include "core/print.h"
#include "core/str.h"
#include "core/zone.h"
#include "fs/files.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// [SECTION] sets and containers

namespace {

constexpr int MAX_SUBWAVES = 8;
constexpr int32_t FADE_MS = 1000;
const char *const soundSetFile = "sound/sound.txt";

struct ambientSet_t {
    char name[MAX_QPATH];  // lower case
    int32_t reservedVolume;
    int32_t waveIntervalMin;  // seconds
    int32_t waveIntervalMax;  // 0 turns a general set's sub-waves off
    int32_t volumeMin;
    int32_t volumeMax;
    uint8_t subWaveCount;
    // The first subWaveCount entries hold sound handles, in the order the file names them.
    int32_t subWaves[MAX_SUBWAVES];
    int32_t loopedWave;  // 0: none
    int32_t radius;
    // AS_ChangeAmbientSet moves this during a cross-fade; AS_UpdateLocalSet just reads it, as the
    // volume inside half the radius.
    int32_t fadeVolume;  // 0..255
    int32_t id;          // index in the set list
    int32_t fadeStartTime;
};

// The values index setTypeNames and set the order of the passes in AS_ParseFile, so the two lists
// must stay in step and SET_TYPES must stay last.
enum setType_t { SET_GENERAL, SET_LOCAL, SET_BMODEL, SET_TYPES };
const char *const setTypeNames[SET_TYPES] = {"generalSet", "localSet", "bmodelSet"};

// Owns the sets. A set's id is its position here, so entries must not be removed or reordered one
// at a time.
std::vector<ambientSet_t *> setList;
// Points into setList by lower-case name. When a name is defined twice the later set takes the
// entry, while the earlier one stays in setList until AS_ClearSets frees it.
std::map<std::string, ambientSet_t *> setMap;
// The names AS_ParseFile will build. The key's presence is what counts, not the bool.
std::map<std::string, bool> precacheNames;

// An id of -1 stands for no set; AS_SetById turns it into null.
int32_t currentSetId = -1;
int32_t previousSetId = -1;
// These timers belong to the two playing slots, not to a set: a set that moves from current to
// previous goes on with the other slot's timer.
int32_t currentSubwaveTime;
int32_t previousSubwaveTime;
// Counts the headers met in all passes, including those whose set is skipped because nobody
// precached it.
int32_t headerCount;

// Null gives an empty string. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF, which a plain char above 127 may become.
std::string AS_LowerCase(const char *text) {
    std::string s(text ? text : "");
    for (char &c : s) {
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

ambientSet_t *AS_SetById(int32_t id) {
    return id >= 0 && id < int32_t(setList.size()) ? setList[size_t(id)] : nullptr;
}

ambientSet_t *AS_LookupSet(const char *name) {
    const auto it = setMap.find(AS_LowerCase(name));
    return it == setMap.end() ? nullptr : it->second;
}

// Sets the values that hold when the file leaves a keyword out: a sub-wave every 10 to 25 seconds
// at full volume, radius 250. subWaveCount and loopedWave are not assigned, so they depend on the
// block starting out as zero.
ambientSet_t *AS_CreateSet(const char *name) {
    auto *set = static_cast<ambientSet_t *>(Z_Malloc(int32_t(sizeof(ambientSet_t)), TAG_SOUNDSET, true));
    set->reservedVolume = 255;
    set->waveIntervalMin = 10;
    set->waveIntervalMax = 25;
    set->volumeMin = 255;
    set->volumeMax = 255;
    set->radius = 250;
    set->fadeVolume = 255;
    // Taken before the push_back below, so that it equals the index the set is about to get.
    set->id = int32_t(setList.size());
    Util_strncpyz(set->name, name, int(sizeof set->name));
    setList.push_back(set);
    // The key is the copy in the set, after any cut to the size of name, not the argument.
    setMap[set->name] = set;
    return set;
}

}  // namespace

// Frees through setList alone: setMap holds the same pointers, and may lack a set whose name was
// defined again.
void AS_ClearSets() {
    for (ambientSet_t *set : setList) {
        Z_Free(set);
    }
    setList.clear();
    setMap.clear();
    // The ids index the list just emptied.
    currentSetId = previousSetId = -1;
}

void AS_ShutdownSets() {
    AS_ClearSets();
    currentSubwaveTime = previousSubwaveTime = 0;
    headerCount = 0;
}

void AS_AddSetToPrecache(const char *name) {
    if (name) {
        precacheNames[AS_LowerCase(name)] = true;
    }
}

// [SECTION] parsing

namespace {

bool AS_IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

bool AS_IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The word at p (up to a blank, line end or the text's end), cut to size - 1.
const char *AS_ReadWord(const char *p, char *out, int size) {
    int n = 0;
    while (*p && !AS_IsBlank(*p) && !AS_IsLineEnd(*p)) {
        // The cursor moves on even when the buffer is full, so the tail of a long word is dropped
        // instead of being read as the next word.
        if (n < size - 1) {
            out[n++] = *p;
        }
        ++p;
    }
    out[n] = '\0';
    return p;
}

const char *AS_SkipBlanks(const char *p) {
    while (AS_IsBlank(*p)) {
        ++p;
    }
    return p;
}

// Past the next line end (CR or LF), or at the text's end.
const char *AS_NextLine(const char *p) {
    while (*p && !AS_IsLineEnd(*p)) {
        ++p;
    }
    // Steps over one character, so a CR LF pair yields an extra empty line, which the scanning
    // loops pass over.
    return *p ? p + 1 : p;
}

int32_t AS_ReadInt(const char **p) {
    char word[64];
    *p = AS_ReadWord(AS_SkipBlanks(*p), word, int(sizeof word));
    // A missing number reads as 0: AS_SkipBlanks stops at a line end, so the word is empty and the
    // next line is not touched.
    return atoi(word);
}

// Registers "sound/" + parts + ".wav" (lower case); warns when it fails.
int32_t AS_RegisterWave(const char *directory, const char *name) {
    // For example, directory "amb" and name "Wind1" give "sound/amb/wind1.wav"; a looped wave
    // passes no directory and gives "sound/wind1.wav".
    std::string built = "sound/";
    if (directory) {
        built += directory;
        built += "/";
    }
    built += name;
    built += ".wav";
    built = AS_LowerCase(built.c_str());
    const int32_t handle = S_RegisterSoundSafe(built.c_str());
    if (handle <= 0) {
        Com_PrintMessage("^3WARNING: Unable to load ambient sound \"%s\"\n", built.c_str());
    }
    return handle;
}

void AS_ReadRangePair(const char **p, int32_t *low, int32_t *high, const char *warning) {
    *low = AS_ReadInt(p);
    *high = AS_ReadInt(p);
    // Keeps low <= high for the random ranges drawn later: "25 10" is stored as 10 and 25.
    if (*high < *low) {
        const int32_t t = *low;
        *low = *high;
        *high = t;
        Com_PrintMessage("%s", warning);
    }
}

// Reads "subWaves directory name name ..." with the cursor on the keyword itself, and leaves it on
// the following line. Words are parted by exactly one blank, unlike the other keywords, whose
// arguments may follow several.
void AS_ReadSubWaves(ambientSet_t *set, const char **cursor) {
    const char *p = *cursor;
    char directory[MAX_QPATH];
    p = AS_ReadWord(p, directory, 1);  // past the keyword
    if (*p && !AS_IsLineEnd(*p)) {
        ++p;
    }
    p = AS_ReadWord(p, directory, int(sizeof directory));
    if (*p && !AS_IsLineEnd(*p)) {
        ++p;
    }
    while (*p && !AS_IsLineEnd(*p)) {
        // Tested before the name is read, so the array cannot overflow; AS_NextLine then skips the
        // names left on the line.
        if (set->subWaveCount >= MAX_SUBWAVES) {
            Com_PrintMessage("^3WARNING: Too many subwaves on set \"%s\"\n", set->name);
            break;
        }
        char name[MAX_QPATH];
        p = AS_ReadWord(p, name, int(sizeof name));
        if (!name[0]) {
            break;  // two blanks in a row: the list ends
        }
        set->subWaves[set->subWaveCount++] = AS_RegisterWave(directory, name);
        if (*p && !AS_IsLineEnd(*p)) {
            ++p;
        }
    }
    *cursor = AS_NextLine(p);
}

// Util_CompareNoCase gives 0 for a match, hence the negations. A bmodelSet takes subWaves alone
// and is answered before the list, which is null for it, could be used.
bool AS_KeywordAllowed(setType_t type, const char *keyword) {
    static const char *const general[] = {"timeBetweenWaves", "subWaves", "loopedWave", "volRange"};
    static const char *const local[] = {"timeBetweenWaves", "subWaves", "loopedWave", "volRange", "radius"};
    const char *const *list = type == SET_GENERAL ? general : type == SET_LOCAL ? local : nullptr;
    const int count = type == SET_GENERAL ? 4 : type == SET_LOCAL ? 5 : 0;
    if (type == SET_BMODEL) {
        return !Util_CompareNoCase(keyword, "subWaves");
    }
    for (int i = 0; i < count; ++i) {
        if (!Util_CompareNoCase(keyword, list[i])) {
            return true;
        }
    }
    return false;
}

// Reads keyword lines into the set until a word ends it; returns where the
// scan for headers goes on.
const char *AS_ReadSetKeywords(ambientSet_t *set, setType_t type, const char *p) {
    for (;;) {
        while (AS_IsBlank(*p) || AS_IsLineEnd(*p)) {
            ++p;
        }
        char keyword[MAX_QPATH];
        const char *afterWord = AS_ReadWord(p, keyword, int(sizeof keyword));
        // Blanks and line ends were skipped above, so an empty word means the end of the text.
        if (!keyword[0]) {
            Com_PrintMessage("^3WARNING: Unknown ambient set keyword \"%s\"\n", keyword);
            return p;
        }
        bool setName = false;
        for (const char *typeName : setTypeNames) {
            setName = setName || !Util_CompareNoCase(keyword, typeName);
        }
        // Returns the start of the word, not the position after it, so that AS_ParsePass sees the
        // next set's header.
        if (setName || keyword[0] == ';') {
            return p;
        }
        if (!AS_KeywordAllowed(type, keyword)) {
            Com_PrintMessage("^3WARNING: Unknown ambient set keyword \"%s\"\n", keyword);
            // Ends the set but keeps what was read so far; AS_ParsePass then passes over the
            // remaining lines up to the next header of its type.
            return p;
        }
        if (!Util_CompareNoCase(keyword, "subWaves")) {
            // Gets p, still at the keyword, and moves it to the next line itself, so the shared
            // step at the bottom of the loop must be skipped.
            AS_ReadSubWaves(set, &p);
            continue;
        }
        const char *args = afterWord;
        if (!Util_CompareNoCase(keyword, "timeBetweenWaves")) {
            AS_ReadRangePair(&args, &set->waveIntervalMin, &set->waveIntervalMax,
                             "^3WARNING: Corrected swapped start / end times in a \"timeBetweenWaves\" keyword\n");
        } else if (!Util_CompareNoCase(keyword, "volRange")) {
            AS_ReadRangePair(&args, &set->volumeMin, &set->volumeMax,
                             "^3WARNING: Corrected swapped min / max range in a \"volRange\" keyword\n");
        } else if (!Util_CompareNoCase(keyword, "radius")) {
            set->radius = AS_ReadInt(&args);
        } else {  // loopedWave
            char name[MAX_QPATH];
            AS_ReadWord(AS_SkipBlanks(args), name, int(sizeof name));
            set->loopedWave = AS_RegisterWave(nullptr, name);
        }
        p = AS_NextLine(args);
    }
}

// Finds the "type" line: its value must be "ambientSet". Sets are read from
// that line on, or from the top when there is none.
const char *AS_ParseHeader(const char *text) {
    for (const char *line = text; *line; line = AS_NextLine(line)) {
        char word[MAX_QPATH];
        const char *p = AS_ReadWord(AS_SkipBlanks(line), word, int(sizeof word));
        if (Util_CompareNoCase(word, "type") != 0) {
            continue;
        }
        char value[MAX_QPATH];
        AS_ReadWord(AS_SkipBlanks(p), value, int(sizeof value));
        if (Util_CompareNoCase(value, "ambientSet") != 0) {
            Com_RaiseError(ERR_DROP, "AS_ParseHeader: Set type \"%s\" is not a valid set type!\n", value);
        }
        // The "type" line itself is returned; it matches no set header, so the pass steps over it.
        return line;
    }
    return text;
}

// Builds the sets of one type. Headers are matched case-sensitively, with p at a line start or at
// the word that ended the previous set.
void AS_ParsePass(setType_t type, const char *p) {
    const char *typeName = setTypeNames[type];
    const size_t typeLength = strlen(typeName);
    while (*p) {
        if (strncmp(p, typeName, typeLength) != 0) {
            p = AS_NextLine(p);
            continue;
        }
        ++headerCount;
        const char *q = p + typeLength;
        if (*q && !AS_IsLineEnd(*q)) {
            ++q;  // one separator
        }
        char name[MAX_QPATH];
        AS_ReadWord(q, name, int(sizeof name));
        const std::string lower = AS_LowerCase(name);
        p = AS_NextLine(q);
        // A set that is not wanted costs no memory and registers no sounds: its keyword lines are
        // simply scanned past as non-headers. A header without a name is built regardless.
        if (lower.empty() || precacheNames.count(lower)) {
            p = AS_ReadSetKeywords(AS_CreateSet(lower.c_str()), type, p);
        }
    }
}

}  // namespace

void AS_ParseFile() {
    headerCount = 0;
    AS_ClearSets();
    fsFileBuffer_t file;
    if (file.read(soundSetFile) <= 0) {
        Com_RaiseError(ERR_FATAL, "^1ERROR: Couldn't load ambient sound sets from %s", soundSetFile);
    }
    const char *text = file.text();
    const char *start = AS_ParseHeader(text);
    // One pass per type, so ids run through all general sets, then local, then bmodel, and a name
    // used in two types ends up mapped to the later type.
    for (int type = 0; type < SET_TYPES; ++type) {
        AS_ParsePass(setType_t(type), type == 0 ? start : text);
    }
    file.reset();
    Com_PrintMessage("AS_ParseFile: Parsed %d ambient set(s)\n", headerCount);
    for (const auto &entry : precacheNames) {
        if (!setMap.count(entry.first)) {
            Com_PrintMessage("^4AS_ParseSets: Unable to find/register ambient soundset \"%s\"\n", entry.first.c_str());
        }
    }
    // The requests serve one parse; names must be added again before the next AS_ParseFile.
    precacheNames.clear();
}

// [SECTION] playing

namespace {

void AS_PlayGeneralSet(const vec3_t origin, ambientSet_t *set, int32_t *lastTime) {
    // The loop is added again on every call, whatever the sub-wave timer says.
    if (set->loopedWave) {
        S_AddAmbientLoopingSound(origin, uint8_t(set->fadeVolume), set->loopedWave);
    }
    if (set->waveIntervalMax == 0) {
        return;
    }
    const int32_t now = S_ClientRealTime();
    const int32_t wait = Util_RandomIntRange(set->waveIntervalMin, set->waveIntervalMax);
    // The wait is drawn anew on each call: with 10 and 25 nothing starts before 10 seconds, and at
    // 25 any draw passes. The 64-bit sums keep the time difference and the conversion to
    // milliseconds from overflowing.
    if (int64_t(now) - *lastTime < int64_t(wait) * 1000) {
        return;
    }
    *lastTime = now;
    // The timer was restarted just above, so a set faded to silence still uses up its turn.
    const float x = float(set->fadeVolume) / 255.0f;
    if (x == 0.0f) {
        return;
    }
    // Scales the range by the fade: at fadeVolume 128, a range of 100 to 200 becomes 50 to 100.
    const int32_t v = Util_RandomIntRange(int32_t(x * float(set->volumeMin)), int32_t(x * float(set->volumeMax)));
    if (set->subWaveCount) {
        // Capped so that a one-shot is not louder than the set's present fade level.
        const int32_t volume = uint8_t(v) < set->fadeVolume ? uint8_t(v) : set->fadeVolume;
        S_StartAmbientSound(origin, 0, volume, set->subWaves[Util_RandomIntRange(0, set->subWaveCount - 1)]);
    }
}

// The part of a fade done: 0..255 over FADE_MS.
int32_t AS_FadeProgress(int32_t now, int32_t start) {
    // 250 ms into a fade gives 63.75, cut to 63. A start time later than now gives 0.
    const double done = double(now - start) / double(FADE_MS) * 255.0;
    return done <= 0.0 ? 0 : (done >= 255.0 ? 255 : int32_t(done));
}

}  // namespace

// Meant to be called repeatedly with the wanted set, since each call advances the fade and plays.
// An unknown name leaves the fade as it is and plays nothing.
void AS_ChangeAmbientSet(const char *name, const vec3_t origin) {
    ambientSet_t *set = AS_LookupSet(name);
    if (!set) {
        return;
    }
    const int32_t now = S_ClientRealTime();
    if (set->id != currentSetId) {
        // Just two sets can sound at once: one still fading out from an earlier change is dropped
        // here.
        previousSetId = currentSetId;
        currentSetId = set->id;
        if (ambientSet_t *previous = AS_SetById(previousSetId)) {
            previous->fadeVolume = 255;
            previous->fadeStartTime = now;
        }
        // Both sets get the same start time, so their volumes add up to 255: after 250 ms the new
        // one is at 63 and the old one at 192.
        set->fadeVolume = 0;
        set->fadeStartTime = now;
    }
    if (set->fadeVolume < 255) {
        set->fadeVolume = AS_FadeProgress(now, set->fadeStartTime);
    }
    ambientSet_t *previous = AS_SetById(previousSetId);
    if (previous) {
        previous->fadeVolume = 255 - AS_FadeProgress(now, previous->fadeStartTime);
        if (previous->fadeVolume <= 0) {
            previous->fadeVolume = 0;
            previousSetId = -1;
            previous = nullptr;
        }
    }
    AS_PlayGeneralSet(origin, set, &currentSubwaveTime);
    if (previous) {
        AS_PlayGeneralSet(origin, previous, &previousSubwaveTime);
    }
}

// Returns the time the caller should pass as lastTime on its next call: now when the wait starts
// over, the old value while it is still running.
int32_t AS_UpdateLocalSet(const char *name, const vec3_t listenerOrigin, const vec3_t setOrigin, int32_t entityNum,
                          int32_t lastTime) {
    const int32_t now = S_ClientRealTime();
    ambientSet_t *set = AS_LookupSet(name);
    if (!set) {
        return now;
    }
    const float d = Util_VectorDistance(listenerOrigin, setOrigin);
    const float half = float(set->radius) / 2.0f;
    int32_t volume = 0;
    // With radius 250 the volume is full below a distance of 125, then falls in a straight line:
    // at 200 it is (250 - 200) / 125 = 0.4 of 255, or 102, and past 250 it is 0. The test also
    // keeps a zero radius from being a divisor.
    if (set->radius > 0) {
        if (d < half) {
            volume = set->fadeVolume;
        } else {
            const float e = (float(set->radius) - d) / half;
            volume = e > 1.0f || e < 0.0f ? 0 : uint8_t(int32_t(e * float(set->fadeVolume)));
        }
    }
    if (set->loopedWave) {
        S_AddAmbientLoopingSound(setOrigin, volume, set->loopedWave);
    }
    if (int64_t(now) - lastTime < int64_t(Util_RandomIntRange(set->waveIntervalMin, set->waveIntervalMax)) * 1000) {
        return lastTime;
    }
    const float h = float(volume) / 255.0f;
    // Out of earshot the turn is used up silently, so a listener coming into range waits for a new
    // interval.
    if (h == 0.0f) {
        return now;
    }
    const int32_t v = Util_RandomIntRange(int32_t(h * float(set->volumeMin)), int32_t(h * float(set->volumeMax)));
    // Without this, the index range below would be 0 to -1.
    if (!set->subWaveCount) {
        return now;
    }
    S_StartAmbientSound(setOrigin, entityNum, v, set->subWaves[Util_RandomIntRange(0, set->subWaveCount - 1)]);
    return now;
}

// Gives -1 for an unknown set or an index outside the stored sub-waves.
int32_t AS_GetSetSubwave(const char *name, int32_t index) {
    const ambientSet_t *set = AS_LookupSet(name);
    if (!set || index < 0 || index >= set->subWaveCount) {
        return -1;
    }
    return set->subWaves[index];
}
