// The PNG codec.
//
// Limits of the reader: the chunk walk never reads past the file's end (a
// chunk that reaches past it fails the CRC check, since its CRC is not
// there); images are 2 pixels or more on a side, at most PNG_MAX_WIDTH wide
// and PNG_MAX_PIXEL_BYTES decoded; the sizes are multiplied in 64 bits. An
// IEND before any IHDR, a file that ends without IEND and image data that
// stops short of the last row fail with "Error decompressing image data.";
// a second IHDR replaces the first.
//
// [SECTION] errors  [SECTION] filters  [SECTION] reading  [SECTION] writing
#include "renderer/image/png.h"

#include "fs/files.h"
#include "core/print.h"
#include "core/zone.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int32_t pngError;

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// The keyword, its zero separator and the text, which the format gives no
// terminating zero.
constexpr char kCopyrightKeyword[] = "Copyright";
constexpr int kTextChunkLength = int(sizeof(kCopyrightKeyword) + sizeof(PNG_RIGHTS_HOLDER) - 1);  // 34
static_assert(kTextChunkLength == 34);

const char *const kMessages[PNG_ERROR_COUNT] = {
    "OK.",
    "Error decompressing image data.",
    "Error compressing image data.",
    "Error allocating memory.",
    "PNG signature not found.",
    "Image is too small to load.",
    "Width is not a power of two.",
    "Height is not a power of two.",
    "Image is not 24 or 32 bit.",
    "Invalid filter or compression type.",
    "Failed CRC check.",
    "Could not create file.",
    "Error writing to file.",
    "Image is not indexed colour.",
    "Image does not have 8 bits per sample.",
    "Image is too large",
};

uint32_t ReadBig32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

void WriteBig32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

bool IsPowerOfTwo(uint32_t v) {
    return v && !(v & (v - 1));
}

}  // namespace

// [SECTION] errors

int32_t PNG_LastError() {
    return pngError;
}

const char *PNG_ErrorMessage(int32_t code) {
    return code >= 0 && code < PNG_ERROR_COUNT ? kMessages[code] : "Unknown error.";
}

// [SECTION] filters

namespace {

// Paeth's predictor: the neighbour nearest to left + above - upper-left,
// ties going to left, then above.
inline uint8_t Paeth(int left, int above, int upperLeft) {
    const int p = left + above - upperLeft;
    const int pa = p > left ? p - left : left - p;
    const int pb = p > above ? p - above : above - p;
    const int pc = p > upperLeft ? p - upperLeft : upperLeft - p;
    if (pa <= pb && pa <= pc) {
        return uint8_t(left);
    }
    return uint8_t(pb <= pc ? above : upperLeft);
}

}  // namespace

void PNG_UnfilterRow(uint8_t *row, const uint8_t *prior, int32_t rowBytes, int32_t bpp, int32_t filter) {
    switch (filter) {
    case 1:
        for (int32_t i = bpp; i < rowBytes; ++i) {
            row[i] = uint8_t(row[i] + row[i - bpp]);
        }
        break;
    case 2:
        if (prior) {
            for (int32_t i = 0; i < rowBytes; ++i) {
                row[i] = uint8_t(row[i] + prior[i]);
            }
        }
        break;
    case 3:
        for (int32_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int above = prior ? prior[i] : 0;
            row[i] = uint8_t(row[i] + ((left + above) >> 1));
        }
        break;
    case 4:
        for (int32_t i = 0; i < rowBytes; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            const int above = prior ? prior[i] : 0;
            const int upperLeft = prior && i >= bpp ? prior[i - bpp] : 0;
            row[i] = uint8_t(row[i] + Paeth(left, above, upperLeft));
        }
        break;
    default:  // 0, and unknown types, which are not an error
        break;
    }
}

// One loop per filter, each without tests inside: the first bpp bytes have
// no left neighbour and a first row (no prior) has nothing above.
void PNG_FilterRow(uint8_t *out, const uint8_t *row, const uint8_t *prior, int32_t rowBytes, int32_t bpp,
                   int32_t filter) {
    const int32_t lead = bpp < rowBytes ? bpp : rowBytes;
    switch (filter) {
    case 1:
    case 4:
        if (filter == 1 || !prior) {
            // Sub; Paeth over nothing above predicts from the left alone.
            memcpy(out, row, size_t(lead));
            for (int32_t i = lead; i < rowBytes; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
            return;
        }
        // Paeth with nothing to the left predicts from above.
        for (int32_t i = 0; i < lead; ++i) out[i] = uint8_t(row[i] - prior[i]);
        for (int32_t i = lead; i < rowBytes; ++i)
            out[i] = uint8_t(row[i] - Paeth(row[i - bpp], prior[i], prior[i - bpp]));
        return;
    case 2:
        if (!prior) break;
        for (int32_t i = 0; i < rowBytes; ++i) out[i] = uint8_t(row[i] - prior[i]);
        return;
    case 3:
        if (!prior) {
            memcpy(out, row, size_t(lead));
            for (int32_t i = lead; i < rowBytes; ++i) out[i] = uint8_t(row[i] - (row[i - bpp] >> 1));
            return;
        }
        for (int32_t i = 0; i < lead; ++i) out[i] = uint8_t(row[i] - (prior[i] >> 1));
        for (int32_t i = lead; i < rowBytes; ++i) out[i] = uint8_t(row[i] - ((row[i - bpp] + prior[i]) >> 1));
        return;
    default:
        break;
    }
    // None, an unknown type, or Up over nothing: the bytes as they are.
    memcpy(out, row, size_t(rowBytes));
}

// [SECTION] reading

namespace {

// The header checks, in their order; sets bytesPerPixel on success.
int32_t PNG_CheckHeader(const uint8_t *ihdr, pngImage_t *image) {
    const uint32_t width = ReadBig32(ihdr);
    const uint32_t height = ReadBig32(ihdr + 4);
    const uint8_t bitDepth = ihdr[8], colourType = ihdr[9], compression = ihdr[10], filter = ihdr[11];
    if (width < 2 || height < 2) {
        return PNG_ERROR_TOO_SMALL;
    }
    if (width > PNG_MAX_WIDTH) {
        return PNG_ERROR_TOO_LARGE;
    }
    if (bitDepth != 8) {
        return PNG_ERROR_NOT8BIT;
    }
    if (image->rgbaMode) {
        if (!IsPowerOfTwo(width)) {
            return PNG_ERROR_WNP2;
        }
        if (!IsPowerOfTwo(height)) {
            return PNG_ERROR_HNP2;
        }
        if (colourType != 2 && colourType != 6) {
            return PNG_ERROR_NOT_TC;
        }
    } else if (colourType != 0 && colourType != 3) {
        return PNG_ERROR_NOT_PALETTE;
    }
    if (compression != 0 || filter != 0 || ihdr[12] > 1) {
        return PNG_ERROR_INV_FIL;
    }
    image->interlaced = ihdr[12];
    const int32_t bpp = colourType == 2 ? 3 : colourType == 6 ? 4 : 1;
    if (uint64_t(width) * height * uint64_t(bpp) > PNG_MAX_PIXEL_BYTES) {
        return PNG_ERROR_TOO_LARGE;
    }
    image->width = width;
    image->height = height;
    image->bytesPerPixel = bpp;
    return PNG_ERROR_OK;
}

// Adam7: seven passes over the image, each a small image of its own (every
// dx-th pixel of every dy-th row from (x0, y0)) with its own filtered rows.
struct adam7Pass_t {
    uint32_t x0, y0, dx, dy;
};
constexpr adam7Pass_t kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

uint32_t PassSide(uint32_t side, uint32_t start, uint32_t step) {
    return side > start ? (side - start + step - 1) / step : 0;
}

// Inflates an interlaced stream whole, then unfilters each pass's rows and
// puts their pixels in place.
bool PNG_InflateInterlaced(const uint8_t *data, uint32_t length, pngImage_t *image) {
    const uint32_t bpp = uint32_t(image->bytesPerPixel);
    uint64_t total = 0;
    for (const adam7Pass_t &pass : kAdam7) {
        const uint32_t w = PassSide(image->width, pass.x0, pass.dx), h = PassSide(image->height, pass.y0, pass.dy);
        if (w && h) {
            total += uint64_t(h) * (1 + uint64_t(w) * bpp);
        }
    }
    uint8_t *raw = static_cast<uint8_t *>(Z_Malloc(int32_t(total), TAG_TEMP_WORKSPACE, false));
    z_stream stream{};
    stream.next_in = const_cast<uint8_t *>(data);
    stream.avail_in = length;
    bool ok = inflateInit(&stream) == Z_OK;
    if (ok) {
        stream.next_out = raw;
        stream.avail_out = uInt(total);
        const int result = inflate(&stream, Z_FINISH);
        ok = (result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) && stream.avail_out == 0;
        inflateEnd(&stream);
    }
    uint8_t *at = raw;
    for (size_t p = 0; p < 7 && ok; ++p) {
        const adam7Pass_t &pass = kAdam7[p];
        const uint32_t w = PassSide(image->width, pass.x0, pass.dx), h = PassSide(image->height, pass.y0, pass.dy);
        if (!w || !h) {
            continue;
        }
        const uint32_t rowBytes = w * bpp;
        const uint8_t *prior = nullptr;
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t *row = at + 1;
            PNG_UnfilterRow(row, prior, int32_t(rowBytes), int32_t(bpp), at[0]);
            uint8_t *out = image->pixels + (size_t(pass.y0 + y * pass.dy) * image->width + pass.x0) * bpp;
            for (uint32_t x = 0; x < w; ++x) {
                memcpy(out + size_t(x) * pass.dx * bpp, row + size_t(x) * bpp, bpp);
            }
            prior = row;
            at += 1 + rowBytes;
        }
    }
    Z_Free(raw);
    return ok;
}

// Inflates the gathered stream row by row into the pixels and unfilters each
// row against the one above. Every row must come out whole.
bool PNG_Inflate(const uint8_t *data, uint32_t length, pngImage_t *image) {
    if (image->interlaced) {
        return PNG_InflateInterlaced(data, length, image);
    }
    z_stream stream{};
    stream.next_in = const_cast<uint8_t *>(data);
    stream.avail_in = length;
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    const uint32_t rowBytes = image->width * uint32_t(image->bytesPerPixel);
    const uint8_t *prior = nullptr;
    bool ok = true;
    for (uint32_t y = 0; y < image->height && ok; ++y) {
        uint8_t filter = 0;
        stream.next_out = &filter;
        stream.avail_out = 1;
        if (inflate(&stream, Z_SYNC_FLUSH) != Z_OK || stream.avail_out != 0) {
            ok = false;
            break;
        }
        uint8_t *row = image->pixels + size_t(y) * rowBytes;
        stream.next_out = row;
        stream.avail_out = rowBytes;
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if ((result != Z_OK && result != Z_STREAM_END) || stream.avail_out != 0) {
            ok = false;
            break;
        }
        PNG_UnfilterRow(row, prior, int32_t(rowBytes), image->bytesPerPixel, filter);
        prior = row;
    }
    inflateEnd(&stream);
    return ok;
}

bool PNG_Fail(pngImage_t *image, uint8_t *gathered, int32_t error) {
    if (image->pixels) {
        Z_Free(image->pixels);
        image->pixels = nullptr;
    }
    if (gathered) {
        Z_Free(gathered);
    }
    pngError = error;
    return false;
}

}  // namespace

bool PNG_ReadChunks(const uint8_t *data, int32_t length, pngImage_t *image) {
    pngError = PNG_ERROR_OK;
    if (length < 8 || memcmp(data, kSignature, 8) != 0) {
        pngError = PNG_ERROR_NOSIG;
        return false;
    }
    const uint32_t total = uint32_t(length);
    uint8_t *gathered = static_cast<uint8_t *>(Z_Malloc(length, TAG_RENDERER, false));
    uint32_t gatheredLength = 0;
    bool headerRead = false;
    uint32_t at = 8;
    for (;;) {
        // Length, type, data and CRC must all lie inside the file.
        if (total - at < 12) {
            return PNG_Fail(image, gathered, at == total ? PNG_ERROR_DECOMPRESS : PNG_ERROR_FAILED_CRC);
        }
        const uint32_t chunkLength = ReadBig32(data + at);
        if (chunkLength > total - at - 12) {
            return PNG_Fail(image, gathered, PNG_ERROR_FAILED_CRC);
        }
        const uint8_t *type = data + at + 4;
        const uint8_t *body = type + 4;
        const uint32_t crc = uint32_t(crc32(0, type, 4 + chunkLength));
        if (crc != ReadBig32(body + chunkLength)) {
            return PNG_Fail(image, gathered, PNG_ERROR_FAILED_CRC);
        }
        if (!memcmp(type, "IDAT", 4)) {
            memcpy(gathered + gatheredLength, body, chunkLength);
            gatheredLength += chunkLength;
        } else if (!memcmp(type, "IHDR", 4)) {
            if (chunkLength < 13) {
                return PNG_Fail(image, gathered, PNG_ERROR_TOO_SMALL);
            }
            const int32_t error = PNG_CheckHeader(body, image);
            if (error != PNG_ERROR_OK) {
                return PNG_Fail(image, gathered, error);
            }
            if (image->pixels) {
                Z_Free(image->pixels);
            }
            const uint64_t bytes = uint64_t(image->width) * image->height * uint64_t(image->bytesPerPixel);
            image->pixels = static_cast<uint8_t *>(Z_Malloc(int32_t(bytes), TAG_TEMP_WORKSPACE, true));
            headerRead = true;
        } else if (!memcmp(type, "IEND", 4)) {
            if (!headerRead || !PNG_Inflate(gathered, gatheredLength, image)) {
                return PNG_Fail(image, gathered, PNG_ERROR_DECOMPRESS);
            }
            Z_Free(gathered);
            return true;
        }
        at += 12 + chunkLength;
    }
}

namespace {

// Reads and walks the file; on success the record holds the pixels.
bool PNG_LoadFile(const char *name, pngImage_t *image, bool *exists) {
    pngError = PNG_ERROR_OK;
    void *buffer = nullptr;
    const int32_t length = FS_ReadFile(name, &buffer);
    *exists = length >= 0 && buffer;
    if (!*exists) {
        return false;
    }
    const bool ok = PNG_ReadChunks(static_cast<const uint8_t *>(buffer), length, image);
    if (!ok) {
        Com_PrintMessage("Error parsing %s: %s\n", name, PNG_ErrorMessage(pngError));
    }
    FS_FreeFile(buffer);
    return ok;
}

bool PNG_FileExists(const char *name) {
    return FS_ReadFile(name, nullptr) >= 0;
}

}  // namespace

bool PNG_LoadRGBA(const char *name, uint8_t **pixels, int32_t *width, int32_t *height, int32_t *bytesPerPixel) {
    if (!pixels) {
        return PNG_FileExists(name);
    }
    *pixels = nullptr;
    pngImage_t image{};
    image.rgbaMode = 1;
    bool exists = false;
    if (!PNG_LoadFile(name, &image, &exists)) {
        return false;
    }
    uint8_t *rgba = image.pixels;
    if (image.bytesPerPixel == 3) {
        const size_t count = size_t(image.width) * image.height;
        rgba = static_cast<uint8_t *>(Z_Malloc(int32_t(count * 4), TAG_TEMP_WORKSPACE, false));
        const uint8_t *in = image.pixels;
        for (size_t i = 0; i < count; ++i, in += 3) {
            rgba[i * 4 + 0] = in[0];
            rgba[i * 4 + 1] = in[1];
            rgba[i * 4 + 2] = in[2];
            rgba[i * 4 + 3] = 255;
        }
        Z_Free(image.pixels);
    }
    *pixels = rgba;
    if (width) {
        *width = int32_t(image.width);
    }
    if (height) {
        *height = int32_t(image.height);
    }
    if (bytesPerPixel) {
        *bytesPerPixel = 4;
    }
    return true;
}

bool PNG_LoadIndexed(const char *name, uint8_t **pixels, int32_t *width, int32_t *height) {
    if (!pixels) {
        return PNG_FileExists(name);
    }
    *pixels = nullptr;
    pngImage_t image{};
    image.rgbaMode = 0;
    bool exists = false;
    if (!PNG_LoadFile(name, &image, &exists)) {
        return false;
    }
    *pixels = image.pixels;
    if (width) {
        *width = int32_t(image.width);
    }
    if (height) {
        *height = int32_t(image.height);
    }
    return true;
}

// [SECTION] writing

namespace {

// Writes length, type, data and CRC of one chunk at out; returns the bytes written.
uint32_t PNG_PutChunk(uint8_t *out, const char *type, const uint8_t *body, uint32_t length) {
    WriteBig32(out, length);
    memcpy(out + 4, type, 4);
    if (length && body != out + 8) {
        memmove(out + 8, body, length);
    }
    WriteBig32(out + 8 + length, uint32_t(crc32(0, out + 4, 4 + length)));
    return 12 + length;
}

// Filters the rows, last row in memory first, into scanlines (filter byte,
// then the row): each row takes the filter whose output has the least sum of
// magnitudes (the bytes taken as signed), the usual heuristic, which keeps
// the deflate input close to zero. Returns how many scanline bytes repeat the
// byte before them.
uint64_t PNG_FilterRows(const uint8_t *pixels, int32_t height, int32_t rowBytes, int32_t bpp, uint8_t *scanlines) {
    std::vector<uint8_t> candidateBytes(5 * size_t(rowBytes + 1));
    const uint8_t *prior = nullptr;
    uint64_t repeats = 0;
    int previous = -1;
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t *row = pixels + size_t(y) * size_t(rowBytes);
        int best = 0;
        uint64_t bestSum = UINT64_MAX;
        for (int type = 0; type <= 4; ++type) {
            uint8_t *candidate = &candidateBytes[size_t(type) * size_t(rowBytes + 1)];
            candidate[0] = uint8_t(type);
            PNG_FilterRow(candidate + 1, row, prior, rowBytes, bpp, type);
            uint64_t sum = 0;
            for (int32_t i = 1; i <= rowBytes && sum < bestSum; ++i) {
                sum += uint64_t(candidate[i] < 128 ? candidate[i] : 256 - candidate[i]);
            }
            if (sum < bestSum) {
                bestSum = sum;
                best = type;
            }
        }
        const uint8_t *scanline = &candidateBytes[size_t(best) * size_t(rowBytes + 1)];
        for (int32_t i = 0; i <= rowBytes; ++i) {
            repeats += scanline[i] == previous;
            previous = scanline[i];
        }
        memcpy(scanlines, scanline, size_t(rowBytes) + 1);
        scanlines += rowBytes + 1;
        prior = row;
    }
    return repeats;
}

// Deflates the filtered rows into out (capacity bytes). The compressed size,
// or -1. zlib's strategy follows the image: where nine scanline bytes in ten
// repeat the one before (flat colour, whose rows filter to runs of zeros),
// run-length matching alone codes the runs tighter than the general match
// search does at this level; anything else takes the default.
int64_t PNG_Deflate(const uint8_t *pixels, int32_t width, int32_t height, int32_t bpp, uint8_t *out,
                    uint64_t capacity) {
    const int32_t rowBytes = width * bpp;
    const uint64_t total = uint64_t(height) * uint64_t(rowBytes + 1);
    std::vector<uint8_t> scanlines(total);
    const uint64_t repeats = PNG_FilterRows(pixels, height, rowBytes, bpp, scanlines.data());
    const int strategy = repeats * 10 >= total * 9 ? Z_RLE : Z_DEFAULT_STRATEGY;

    z_stream stream{};
    if (deflateInit2(&stream, PNG_SAVE_LEVEL, Z_DEFLATED, MAX_WBITS, 8, strategy) != Z_OK) {
        return -1;
    }
    stream.next_in = scanlines.data();
    stream.avail_in = uInt(total);
    stream.next_out = out;
    stream.avail_out = uInt(capacity);
    // The output is sized above deflateBound, so one call takes it all.
    const bool ok = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    const int64_t size = ok ? int64_t(stream.total_out) : -1;
    deflateEnd(&stream);
    return size;
}

}  // namespace

bool PNG_Encode(const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel, uint8_t **out,
                int32_t *outLength) {
    pngError = PNG_ERROR_OK;
    *out = nullptr;
    *outLength = 0;
    if (bytesPerPixel != 1 && bytesPerPixel != 3 && bytesPerPixel != 4) {
        pngError = PNG_ERROR_NOT_TC;
        return false;
    }
    if (width < 1 || height < 1 || !pixels) {
        pngError = PNG_ERROR_TOO_SMALL;
        return false;
    }
    if (int64_t(width) * bytesPerPixel > PNG_MAX_ROW_BYTES || uint64_t(width) * height * 4 > PNG_MAX_PIXEL_BYTES) {
        pngError = PNG_ERROR_TOO_LARGE;
        return false;
    }
    const uint64_t raw = uint64_t(height) * uint64_t(width * bytesPerPixel + 1);
    const uint64_t bound = raw + raw / 1000 + (raw >> 12) * 5 + 4096;  // above deflateBound for any level
    const uint64_t headers = 8 + 25 + 12 + kTextChunkLength + 12 + 12;
    const uint64_t capacity = headers + bound;
    uint8_t *file = static_cast<uint8_t *>(Z_Malloc(int32_t(capacity), TAG_TEMP_WORKSPACE, false));
    uint32_t at = 0;
    memcpy(file, kSignature, 8);
    at += 8;

    uint8_t ihdr[13];
    WriteBig32(ihdr, uint32_t(width));
    WriteBig32(ihdr + 4, uint32_t(height));
    ihdr[8] = 8;
    ihdr[9] = bytesPerPixel == 1 ? 0 : bytesPerPixel == 3 ? 2 : 6;  // grey, RGB, RGBA
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    at += PNG_PutChunk(file + at, "IHDR", ihdr, sizeof(ihdr));

    uint8_t text[kTextChunkLength];
    memcpy(text, kCopyrightKeyword, sizeof(kCopyrightKeyword));
    memcpy(text + sizeof(kCopyrightKeyword), PNG_RIGHTS_HOLDER, sizeof(PNG_RIGHTS_HOLDER) - 1);
    at += PNG_PutChunk(file + at, "tEXt", text, sizeof(text));

    // The compressed stream goes straight into the IDAT chunk's place.
    const int64_t compressed = PNG_Deflate(pixels, width, height, bytesPerPixel, file + at + 8, bound);
    if (compressed < 0) {
        Z_Free(file);
        pngError = PNG_ERROR_COMPRESS;
        return false;
    }
    at += PNG_PutChunk(file + at, "IDAT", file + at + 8, uint32_t(compressed));
    at += PNG_PutChunk(file + at, "IEND", nullptr, 0);
    *out = file;
    *outLength = int32_t(at);
    return true;
}

bool PNG_Save(const char *name, const uint8_t *pixels, int32_t width, int32_t height, int32_t bytesPerPixel) {
    pngError = PNG_ERROR_OK;
    // The image is coded before the file is created, so that a refused
    // image leaves no empty file behind.
    uint8_t *bytes = nullptr;
    int32_t length = 0;
    if (!PNG_Encode(pixels, width, height, bytesPerPixel, &bytes, &length)) {
        return false;
    }
    const fileHandle_t file = FS_FOpenFileWrite(name, false);
    if (!file) {
        Z_Free(bytes);
        pngError = PNG_ERROR_CREATE_FAIL;
        return false;
    }
    const bool written = FS_Write(bytes, length, file) == length;
    Z_Free(bytes);
    FS_CloseFile(file);
    if (!written) {
        pngError = PNG_ERROR_WRITE;
    }
    return written;
}
