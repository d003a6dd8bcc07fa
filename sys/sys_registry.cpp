// The settings store. A value file holds one line "<type> <hex bytes>\n", so a
// damaged or truncated file reads as missing rather than as a wrong value.
// Refused: key and value names holding "..", '/' or a NUL-length name; value
// files that are not regular files; lines without their end, with an unknown
// type, an odd count of digits or anything but hex digits after the blank.
// Caps: MAX_VALUE_BYTES bytes a value.
#include "sys/sys_registry.h"

#include "core/print.h"
#include "sys/sys.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t MAX_VALUE_BYTES = 4096;

bool Sys_RegistryNameIsSafe(const char *name) {
    if (!name || !*name || strstr(name, "..") || strchr(name, '/')) {
        return false;
    }
    return true;
}

// "Software\\A\\B" -> "<root>/A/B"; empty when a component is unsafe.
std::string Sys_RegistryKeyFolder(const char *key) {
    const char *rest = key;
    if (!strncmp(rest, "Software\\", 9)) {
        rest += 9;
    }
    std::string folder = Sys_RegistryRoot();
    if (folder.empty()) {
        return "";
    }
    std::string component;
    for (const char *p = rest;; ++p) {
        if (*p == '\\' || *p == '\0') {
            if (!Sys_RegistryNameIsSafe(component.c_str())) {
                return "";
            }
            folder += "/" + component;
            component.clear();
            if (!*p) {
                break;
            }
        } else {
            component += *p;
        }
    }
    return folder;
}

bool Sys_MakeFolders(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

const char *Sys_RegistryTypeName(registryType_t type) {
    switch (type) {
    case REG_SZ:
        return "text";
    case REG_BINARY:
        return "binary";
    case REG_DWORD:
        return "dword";
    default:
        return nullptr;
    }
}

// A value written while writes are held, by "<folder>/<value name>".
struct heldValue_t {
    std::string folder;
    std::string name;
    registryType_t type;
    std::vector<unsigned char> bytes;
};
bool registryHeld = false;
std::map<std::string, heldValue_t> registryHeldValues;

// The value file's line for a value.
std::string Sys_RegistryLine(const char *typeName, const void *data, uint32_t size) {
    std::string line = std::string(typeName) + " ";
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (uint32_t i = 0; i < size; ++i) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        line += pair;
    }
    line += "\n";
    return line;
}

// A value file written under its temporary name and still open, waiting to
// be flushed to disk and renamed into place.
struct stagedValue_t {
    int fd;
    std::string temp;
    std::string path;
};

// Writes the line to "<path>.tmp" (private whatever mode an old temporary
// file had); false, with nothing left behind, when it cannot.
bool Sys_RegistryStage(const std::string &path, const std::string &line, stagedValue_t *staged) {
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    // A temporary file left behind by an interrupted write keeps its old mode
    // through O_CREAT; the value is private whatever that mode was.
    if (fchmod(fd, 0600) != 0 || write(fd, line.data(), line.size()) != ssize_t(line.size())) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    *staged = {fd, temp, path};
    return true;
}

// Flushes a staged value to disk (closing it); false, with the temporary
// file removed, when the disk did not take it.
bool Sys_RegistrySync(const stagedValue_t &staged) {
    const bool synced = fsync(staged.fd) == 0;
    close(staged.fd);
    if (!synced) {
        unlink(staged.temp.c_str());
    }
    return synced;
}

// Puts a flushed value in place of the old one.
bool Sys_RegistryRename(const stagedValue_t &staged) {
    if (rename(staged.temp.c_str(), staged.path.c_str()) != 0) {
        unlink(staged.temp.c_str());
        return false;
    }
    return true;
}

bool Sys_RegistryCommit(const stagedValue_t &staged) {
    return Sys_RegistrySync(staged) && Sys_RegistryRename(staged);
}

}  // namespace

std::string Sys_RegistryRoot() {
    const char *config = getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') {
        return config;
    }
    const char *home = getenv("HOME");
    if (home && *home == '/') {
        return std::string(home) + "/.config";
    }
    passwd pw;
    passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/') {
        return std::string(found->pw_dir) + "/.config";
    }
    // No home: no store. A shared folder such as /tmp would let another user
    // plant values (the voice program's path among them).
    return "";
}

// Reads the value file at `path` (Sys_RegistryRead without the key).
static bool Sys_RegistryReadPath(const std::string &path, registryType_t *type, void *data, uint32_t capacity,
                                 uint32_t *size) {
    // Only a regular file is a value: a FIFO there would hold the read for ever.
    FILE *f = Sys_OpenRegularFile(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    char line[2 * MAX_VALUE_BYTES + 64];
    const bool got = fgets(line, sizeof(line), f) != nullptr;
    fclose(f);
    if (!got) {
        return false;
    }
    char *blank = strchr(line, ' ');
    char *end = strchr(line, '\n');
    if (!blank || !end) {
        return false;  // truncated
    }
    *blank = '\0';
    *end = '\0';
    registryType_t found = REG_NONE;
    for (registryType_t t : {REG_SZ, REG_BINARY, REG_DWORD}) {
        if (!strcmp(line, Sys_RegistryTypeName(t))) {
            found = t;
        }
    }
    const char *hex = blank + 1;
    const size_t digits = strlen(hex);
    if (found == REG_NONE || digits % 2) {
        return false;
    }
    const uint32_t length = uint32_t(digits / 2);
    *type = found;
    *size = length;
    if (length > capacity) {
        return false;
    }
    // Two hex digits a byte and nothing else (no blanks, signs or "0x"), so
    // that a value reads only in the form the store writes. The bytes go out
    // only once the whole line proved sound.
    // (The global locale stays "C", so isxdigit means 0-9, a-f, A-F.)
    for (size_t i = 0; i < digits; ++i) {
        if (!isxdigit(static_cast<unsigned char>(hex[i]))) {
            return false;
        }
    }
    auto *out = static_cast<unsigned char *>(data);
    for (uint32_t i = 0; i < length; ++i) {
        const char pair[3] = {hex[2 * i], hex[2 * i + 1], '\0'};
        out[i] = static_cast<unsigned char>(strtoul(pair, nullptr, 16));
    }
    return true;
}

bool Sys_RegistryRead(const char *key, const char *valueName, registryType_t *type, void *data,
                      uint32_t capacity, uint32_t *size) {
    const std::string folder = Sys_RegistryKeyFolder(key);
    if (folder.empty() || !Sys_RegistryNameIsSafe(valueName)) {
        return false;
    }
    if (registryHeld) {
        const auto held = registryHeldValues.find(folder + "/" + valueName);
        if (held != registryHeldValues.end()) {
            const heldValue_t &value = held->second;
            *type = value.type;
            *size = uint32_t(value.bytes.size());
            if (*size > capacity) {
                return false;
            }
            if (*size) {
                memcpy(data, value.bytes.data(), *size);
            }
            return true;
        }
    }
    return Sys_RegistryReadPath(folder + "/" + valueName, type, data, capacity, size);
}

// Start-up writes the same values every time; a value already stored as it
// stands, in a private file, is left alone rather than flushed to disk again
// (each flush can cost milliseconds on a busy disk).
static bool Sys_RegistryStoredAs(const std::string &path, registryType_t type, const void *data, uint32_t size) {
    registryType_t storedType = REG_NONE;
    uint32_t storedSize = 0;
    unsigned char stored[MAX_VALUE_BYTES];
    struct stat st {};
    return Sys_RegistryReadPath(path, &storedType, stored, sizeof(stored), &storedSize) &&
           storedType == type && storedSize == size && (size == 0 || memcmp(stored, data, size) == 0) &&
           stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) == 0;
}

bool Sys_RegistryWrite(const char *key, const char *valueName, registryType_t type, const void *data,
                       uint32_t size) {
    const std::string folder = Sys_RegistryKeyFolder(key);
    const char *typeName = Sys_RegistryTypeName(type);
    if (folder.empty() || !Sys_RegistryNameIsSafe(valueName) || !typeName || size > MAX_VALUE_BYTES) {
        return false;
    }
    if (registryHeld) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        registryHeldValues[folder + "/" + valueName] = {folder, valueName, type,
                                                        std::vector<unsigned char>(bytes, bytes + size)};
        return true;
    }
    if (Sys_RegistryStoredAs(folder + "/" + valueName, type, data, size)) {
        return true;
    }
    stagedValue_t staged;
    return Sys_MakeFolders(folder) &&
           Sys_RegistryStage(folder + "/" + valueName, Sys_RegistryLine(typeName, data, size), &staged) &&
           Sys_RegistryCommit(staged);
}

void Sys_RegistryHoldWrites() {
    registryHeld = true;
}

void Sys_RegistryFlushWrites() {
    if (!registryHeld) {
        return;
    }
    registryHeld = false;
    std::map<std::string, heldValue_t> held;
    held.swap(registryHeldValues);
    // Every changed value is written first.
    std::vector<stagedValue_t> staged;
    std::vector<std::string> failed;
    std::string lastFolder;
    for (const auto &[path, value] : held) {
        const void *data = value.bytes.data();
        const uint32_t size = uint32_t(value.bytes.size());
        const bool unchanged = Sys_RegistryStoredAs(path, value.type, data, size);
        if (unchanged) {
            continue;
        }
        if (value.folder != lastFolder && !Sys_MakeFolders(value.folder)) {
            failed.push_back(path);
            continue;
        }
        lastFolder = value.folder;
        stagedValue_t one;
        if (!Sys_RegistryStage(path, Sys_RegistryLine(Sys_RegistryTypeName(value.type), data, size), &one)) {
            failed.push_back(path);
            continue;
        }
        staged.push_back(one);
    }
    // Then all are put in place, and each folder is flushed once: that one
    // wait carries the new names and, on a journalling file system, the
    // bytes under them. Should the machine stop before it, a value file is at
    // worst missing or cut short, which reads as no value, never a wrong one.
    std::vector<std::string> folders;
    for (const stagedValue_t &one : staged) {
        close(one.fd);
        if (!Sys_RegistryRename(one)) {
            failed.push_back(one.path);
            continue;
        }
        const std::string folder = one.path.substr(0, one.path.rfind('/'));
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    for (const std::string &folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    for (const std::string &path : failed) {
        Com_PrintMessage("WARNING: could not store the setting %s\n", path.c_str());
    }
}

bool Sys_RegistryReadDword(const char *key, const char *valueName, uint32_t *value) {
    registryType_t type;
    uint32_t size = 0;
    unsigned char bytes[4];
    if (!Sys_RegistryRead(key, valueName, &type, bytes, sizeof(bytes), &size) || type != REG_DWORD ||
        size != 4) {
        return false;
    }
    *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

bool Sys_RegistryReadText(const char *key, const char *valueName, char *buffer, uint32_t capacity) {
    registryType_t type;
    uint32_t size = 0;
    if (capacity == 0 || !Sys_RegistryRead(key, valueName, &type, buffer, capacity - 1, &size) ||
        type != REG_SZ) {
        if (capacity) {
            buffer[0] = '\0';
        }
        return false;
    }
    buffer[size] = '\0';
    return true;
}
