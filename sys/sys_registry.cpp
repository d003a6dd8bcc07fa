// The settings store. A value file holds one line "<type> <hex bytes>\n", so a
// damaged or truncated file reads as missing rather than as a wrong value.
// Refused: key and value names holding "..", '/' or a NUL-length name; value
// files that are not regular files; lines without their end, with an unknown
// type, an odd count of digits or anything but hex digits after the blank.
// Caps: MAX_VALUE_BYTES bytes a value.
#include "sys/sys_registry.h"

#include "sys/sys.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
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

bool Sys_RegistryRead(const char *key, const char *valueName, registryType_t *type, void *data,
                      uint32_t capacity, uint32_t *size) {
    const std::string folder = Sys_RegistryKeyFolder(key);
    if (folder.empty() || !Sys_RegistryNameIsSafe(valueName)) {
        return false;
    }
    // Only a regular file is a value: a FIFO there would hold the read for ever.
    FILE *f = Sys_OpenRegularFile((folder + "/" + valueName).c_str(), "rb");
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

bool Sys_RegistryWrite(const char *key, const char *valueName, registryType_t type, const void *data,
                       uint32_t size) {
    const std::string folder = Sys_RegistryKeyFolder(key);
    const char *typeName = Sys_RegistryTypeName(type);
    if (folder.empty() || !Sys_RegistryNameIsSafe(valueName) || !typeName || size > MAX_VALUE_BYTES) {
        return false;
    }
    // Start-up writes the same values every time; a value already stored as
    // it stands, in a private file, is left alone rather than flushed to disk
    // again (each flush can cost milliseconds on a busy disk).
    {
        registryType_t storedType = REG_NONE;
        uint32_t storedSize = 0;
        unsigned char stored[MAX_VALUE_BYTES];
        struct stat st {};
        if (Sys_RegistryRead(key, valueName, &storedType, stored, sizeof(stored), &storedSize) &&
            storedType == type && storedSize == size && (size == 0 || memcmp(stored, data, size) == 0) &&
            stat((folder + "/" + valueName).c_str(), &st) == 0 && (st.st_mode & 0077) == 0) {
            return true;
        }
    }
    if (!Sys_MakeFolders(folder)) {
        return false;
    }
    const std::string path = folder + "/" + valueName;
    const std::string temp = path + ".tmp";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return false;
    }
    // A temporary file left behind by an interrupted write keeps its old mode
    // through O_CREAT; the value is private whatever that mode was.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    std::string line = std::string(typeName) + " ";
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (uint32_t i = 0; i < size; ++i) {
        char pair[3];
        snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        line += pair;
    }
    line += "\n";
    const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
    const bool synced = fsync(fd) == 0;
    close(fd);
    if (!written || !synced || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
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
