// Builds zip archives in memory for tests: stored and deflated entries, in the
// order added, with a correct central directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ArchiveWriter {
public:
    // Adds an entry; deflated entries are compressed with zlib's raw deflate.
    void add(const std::string &name, const std::string &data, bool deflate = false);
    // The whole archive. The offset of the central directory is kept for tests
    // that damage it.
    std::string finish();
    // finish() written to a file (parent folders created).
    void writeTo(const std::string &path);
    size_t centralDirectoryOffset() const { return centralOffset_; }
    size_t entryCount() const { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        std::string stored;  // the bytes as written after the local header
        uint32_t crc;
        uint32_t size;
        uint16_t method;
    };
    std::vector<Entry> entries_;
    size_t centralOffset_ = 0;
};

// The bytes of a file, or "" when missing.
std::string ReadWholeFile(const std::string &path);
// Writes bytes to a file, creating parent folders.
void WriteWholeFile(const std::string &path, const std::string &bytes);
