/*
 * Turns named byte strings into one zip archive in memory. Each added entry is checksummed and, if
 * asked, compressed at once, then queued; finishing writes a local header and data for each entry,
 * then the central directory, then the end record. The queue is left as it was, so more entries
 * can be added and the archive built again. The kept directory offset belongs to the latest build
 * and is 0 before the first.
 */
#include "tests/support/archive_writer.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

static void Put16(std::string &out, uint32_t v) {
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04 whatever the host's byte order.
static void Put32(std::string &out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

static std::string Deflate(const std::string &data) {
    z_stream zs{};
    // Negative window bits (-15) give raw deflate without the zlib header and trailer, the form
    // zip method 8 holds.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // With room for the worst case, a single Z_FINISH call can take all the input, so any result
    // but Z_STREAM_END counts as failure.
    std::string out(deflateBound(&zs, uLong(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) {
        deflateEnd(&zs);
        throw std::runtime_error("deflate failed");
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void ArchiveWriter::add(const std::string &name, const std::string &data, bool deflate) {
    Entry e;
    e.name = name;
    // The checksum and size describe the data before compression; only `stored` depends on the
    // method.
    e.crc = uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size())));
    e.size = uint32_t(data.size());
    e.method = deflate ? 8 : 0;
    e.stored = deflate ? Deflate(data) : data;
    entries_.push_back(std::move(e));
}

std::string ArchiveWriter::finish() {
    std::string out;
    std::vector<uint32_t> localOffsets;
    for (const Entry &e : entries_) {
        // Taken before the signature, because the central record must point at the start of the
        // local header. A stored 3-byte entry named "a" takes 30 + 1 + 3 bytes, so the next one
        // starts at 34.
        localOffsets.push_back(uint32_t(out.size()));
        Put32(out, 0x04034b50);
        Put16(out, 20);        // version needed
        Put16(out, 0);         // flags
        Put16(out, e.method);
        Put16(out, 0);         // time
        Put16(out, 0x21);      // date: 1980-01-01
        Put32(out, e.crc);
        Put32(out, uint32_t(e.stored.size()));
        Put32(out, e.size);
        Put16(out, uint32_t(e.name.size()));
        Put16(out, 0);         // extra length
        out += e.name;
        out += e.stored;
    }
    centralOffset_ = out.size();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry &e = entries_[i];
        Put32(out, 0x02014b50);
        Put16(out, 20);        // version made by
        Put16(out, 20);        // version needed
        Put16(out, 0);
        Put16(out, e.method);
        Put16(out, 0);
        Put16(out, 0x21);
        Put32(out, e.crc);
        Put32(out, uint32_t(e.stored.size()));
        Put32(out, e.size);
        Put16(out, uint32_t(e.name.size()));
        Put16(out, 0);         // extra
        Put16(out, 0);         // comment
        Put16(out, 0);         // disk
        Put16(out, 0);         // internal attributes
        Put32(out, 0);         // external attributes
        Put32(out, localOffsets[i]);
        out += e.name;
    }
    // Measured before the end record is appended, which is not part of the directory.
    const size_t centralSize = out.size() - centralOffset_;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(entries_.size()));
    Put16(out, uint32_t(entries_.size()));
    Put32(out, uint32_t(centralSize));
    Put32(out, uint32_t(centralOffset_));
    Put16(out, 0);             // comment length
    return out;
}

void ArchiveWriter::writeTo(const std::string &path) {
    WriteWholeFile(path, finish());
}

std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteWholeFile(const std::string &path, const std::string &bytes) {
    const std::filesystem::path p = path;
    // A bare file name has no parent folder to create.
    if (p.has_parent_path()) {
        std::filesystem::create_directories(p.parent_path());
    }
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}
