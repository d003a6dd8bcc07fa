// The parental content lock.
//
// The store keeps five values under "Software\\Tolmec Software\\Zorv": the
// scrambled password "QUILLET" (password with its NUL, at most 32 bytes, then a
// 4-byte check word) and the four flags "Vesk2", "VORNE", "Thistle", "Sorrel",
// each either the flag's off code or its on code. All codes and the password
// key come from a pseudo-random sequence seeded with this machine's identity,
// so values copied from another machine or edited by hand fail their checks
// and read as locked.
#include "core/parental_lock.h"

#include "core/cvar.h"
#include "sys/sys_registry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char STORE_KEY[] = "Software\\Tolmec Software\\Zorv";
const char *const FLAG_NAMES[5] = {nullptr, "Vesk2", "VORNE", "Thistle", "Sorrel"};
constexpr int PASSWORD_BYTES = 32;  // with the NUL
constexpr int STORED_BYTES = 36;    // plus the check word

struct parentalLockStore_t {
    bool invalid;
    uint32_t passwordKey;
    uint32_t offCode[5];
    uint32_t onCode[5];
    uint32_t currentCode[5];
    unsigned char stored[STORED_BYTES];
    int storedLength;
};

parentalLockStore_t store;
std::string machineIdPath = "/etc/machine-id";
bool localeOverridden;
std::string localeOverride;
bool initialising;

// The identity of this machine as 32 bits: FNV-1a of /etc/machine-id, 0 when
// it cannot be read.
uint32_t ParentalStore_MachineSerial() {
    FILE *f = fopen(machineIdPath.c_str(), "rb");
    if (!f) {
        return 0;
    }
    char id[128];
    const size_t n = fread(id, 1, sizeof(id), f);
    fclose(f);
    uint32_t h = 2166136261u;
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        if (isxdigit(static_cast<unsigned char>(id[i]))) {
            h = (h ^ static_cast<unsigned char>(id[i])) * 16777619u;
            any = true;
        }
    }
    return any ? h : 0;
}

// xorshift32 seeded with the serial (a zero seed is moved off zero).
struct keySequence_t {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

void ParentalStore_DeriveKeys(uint32_t serial) {
    keySequence_t seq{serial ^ 0x5A17C0DEu};
    if (!seq.state) {
        seq.state = 0x5A17C0DEu;
    }
    for (int i = 0; i < 8; ++i) {
        seq.next();
    }
    store.passwordKey = seq.next();
    for (int i = 1; i <= 4; ++i) {
        store.offCode[i] = seq.next();
        do {
            store.onCode[i] = seq.next();
        } while (store.onCode[i] == store.offCode[i]);
        store.currentCode[i] = store.onCode[i];
    }
}

void ParentalStore_Scramble(const unsigned char *in, unsigned char *out, int length) {
    keySequence_t seq{store.passwordKey ? store.passwordKey : 1u};
    for (int i = 0; i < length; ++i) {
        out[i] = in[i] ^ static_cast<unsigned char>(seq.next() >> 11);
    }
}

uint32_t ParentalStore_CheckWord(const unsigned char *scrambled, int length) {
    uint32_t h = 2166136261u ^ store.passwordKey;
    for (int i = 0; i < length; ++i) {
        h = (h ^ scrambled[i]) * 16777619u;
    }
    return h ^ (store.passwordKey >> 7);
}

// The locale text the German rule looks at, read without changing the
// process's locale.
std::string Com_SystemLocale() {
    if (localeOverridden) {
        return localeOverride;
    }
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = getenv(name);
        if (value && *value) {
            return value;
        }
    }
    return "";
}

// A German system: the locale's territory is Germany ("de_DE", "..._DE").
bool Com_IsGermanSystem() {
    const std::string locale = Com_SystemLocale();
    const size_t underscore = locale.find('_');
    if (underscore == std::string::npos) {
        return false;
    }
    std::string territory = locale.substr(underscore + 1, 2);
    for (char &c : territory) {
        c = char(toupper(static_cast<unsigned char>(c)));
    }
    return territory == "DE";
}

}  // namespace

void ParentalStore_SetMachineIdPath(const char *path) {
    machineIdPath = path;
}

void Com_ParentalLockSetLocaleOverride(const char *locale) {
    localeOverridden = locale != nullptr;
    localeOverride = locale ? locale : "";
}

// [SECTION] the store

bool ParentalStore_GetPassword(char *buffer) {
    store.invalid = false;
    registryType_t type;
    uint32_t size = 0;
    unsigned char raw[STORED_BYTES];
    if (!Sys_RegistryRead(STORE_KEY, "QUILLET", &type, raw, sizeof(raw), &size) || type != REG_BINARY ||
        size > STORED_BYTES || size < 5) {
        store.invalid = true;
        buffer[0] = '\0';
        return false;
    }
    const int length = int(size) - 4;
    const uint32_t check = uint32_t(raw[length]) | uint32_t(raw[length + 1]) << 8 |
                           uint32_t(raw[length + 2]) << 16 | uint32_t(raw[length + 3]) << 24;
    unsigned char plain[STORED_BYTES];
    ParentalStore_Scramble(raw, plain, length);
    if (check != ParentalStore_CheckWord(raw, length) || plain[length - 1] != '\0') {
        store.invalid = true;
        buffer[0] = '\0';
        return false;
    }
    memcpy(buffer, plain, size_t(length));
    memcpy(store.stored, raw, size);
    store.storedLength = int(size);
    return true;
}

void ParentalStore_SetPassword(const char *text) {
    unsigned char plain[PASSWORD_BYTES];
    size_t length = strlen(text) + 1;
    if (length > PASSWORD_BYTES) {
        length = PASSWORD_BYTES;
    }
    memcpy(plain, text, length);
    plain[length - 1] = '\0';
    unsigned char raw[STORED_BYTES];
    ParentalStore_Scramble(plain, raw, int(length));
    const uint32_t check = ParentalStore_CheckWord(raw, int(length));
    for (int i = 0; i < 4; ++i) {
        raw[length + size_t(i)] = static_cast<unsigned char>(check >> (8 * i));
    }
    Sys_RegistryWrite(STORE_KEY, "QUILLET", REG_BINARY, raw, uint32_t(length + 4));
}

int ParentalStore_ReadFlag(int index) {
    if (index < 1 || index > 4) {
        return -1;
    }
    uint32_t value;
    int result = -1;
    if (Sys_RegistryReadDword(STORE_KEY, FLAG_NAMES[index], &value)) {
        if (value == store.offCode[index]) {
            result = 0;
        } else if (value == store.onCode[index]) {
            result = 1;
        }
    }
    store.currentCode[index] = result == -1 ? store.onCode[index] : value;
    return result;
}

bool ParentalStore_ReadBlock(unsigned char *block, int length) {
    if (length < 5) {
        return false;
    }
    bool allKnown = true;
    for (int i = 1; i <= 4; ++i) {
        const int flag = ParentalStore_ReadFlag(i);
        if (flag == -1) {
            allKnown = false;
        }
        block[i] = (flag == -1 || store.invalid) ? 1 : static_cast<unsigned char>(flag);
    }
    return allKnown;
}

void ParentalStore_WriteFlags(const unsigned char *block, int length) {
    if (length < 5) {
        return;
    }
    for (int i = 1; i <= 4; ++i) {
        const uint32_t code = block[i] ? store.onCode[i] : store.offCode[i];
        Sys_RegistryWrite(STORE_KEY, FLAG_NAMES[i], REG_DWORD, &code, sizeof(code));
        store.currentCode[i] = code;
    }
}

void ParentalStore_Construct() {
    store = parentalLockStore_t{};
    store.invalid = true;
    ParentalStore_DeriveKeys(ParentalStore_MachineSerial());
    char scratch[STORED_BYTES];
    if (!ParentalStore_GetPassword(scratch)) {
        return;
    }
    bool known = true;
    for (int i = 1; i <= 4; ++i) {
        if (ParentalStore_ReadFlag(i) == -1) {
            known = false;
        }
    }
    if (known) {
        store.invalid = false;
    }
}

// [SECTION] the lock

void Com_ParentalLockInit() {
    ParentalStore_Construct();
    initialising = true;
    bool reset = false;
    if (Com_IsGermanSystem()) {
        Cvar_SetForced("non_multilingual", "1");
        reset = true;
    }
    const int32_t flags = CVAR_ROM | CVAR_HIDDEN | CVAR_LOCKHOOK;
    Cvar_Get("ui_allowparental", "1", flags);
    Cvar_Get("lock_blood", "1", flags);
    Cvar_Get("lock_deaths", "1", flags);
    Cvar_Get("lock_sever", "1", flags);
    Cvar_Get("lock_password", "", flags);

    // A password that does not verify reads as empty, and that is what the
    // store gets back below.
    char password[STORED_BYTES];
    // An unverifiable store gives an empty password, whatever the cvar held
    // before (a "set" on the command line, an earlier start in this process).
    if (!ParentalStore_GetPassword(password)) {
        reset = true;
    }
    Cvar_SetForced("lock_password", password);
    unsigned char block[5] = {};
    ParentalStore_ReadBlock(block, 5);
    Cvar_SetForced("lock_blood", block[1] ? "1" : "0");
    Cvar_SetForced("lock_deaths", block[2] ? "1" : "0");
    Cvar_SetForced("lock_sever", block[3] ? "1" : "0");
    if (reset) {
        Cvar_SetForced("lock_deaths", "0");
        Cvar_SetForced("lock_blood", "0");
        Cvar_SetForced("lock_sever", "0");
    }
    initialising = false;
    // Written back at every start-up, so the store always matches the cvars.
    cvarChangedFlags |= CVAR_LOCKHOOK;
    Com_ParentalLockSync(nullptr);
}

void Com_ParentalLockSync(consoleVar_t *) {
    if (!(cvarChangedFlags & CVAR_LOCKHOOK)) {
        return;
    }
    cvarChangedFlags &= ~CVAR_LOCKHOOK;
    if (initialising) {
        return;
    }
    unsigned char block[5] = {};
    ParentalStore_ReadBlock(block, 5);
    block[1] = Cvar_IntOf("lock_blood") != 0;
    block[2] = Cvar_IntOf("lock_deaths") != 0;
    block[3] = Cvar_IntOf("lock_sever") != 0;
    ParentalStore_WriteFlags(block, 5);
    ParentalStore_SetPassword(Cvar_TextOf("lock_password"));
}

void Com_ParentalLockSetPassword(const char *text) {
    ParentalStore_SetPassword(text);
}

bool Com_ParentalLockGetPassword(char *buffer) {
    return ParentalStore_GetPassword(buffer);
}
