// What the model writer's file layouts and description readers share: little-
// endian fields appended to a file image, and the statements of a description.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

inline void Put(std::string &out, const void *data, size_t size) {
    out.append(static_cast<const char *>(data), size);
}
inline void PutI32(std::string &out, int32_t v) {
    Put(out, &v, 4);
}
inline void PutU32(std::string &out, uint32_t v) {
    Put(out, &v, 4);
}
inline void PutF(std::string &out, float v) {
    Put(out, &v, 4);
}
// A zero-padded name field of `size` bytes (always terminated).
inline void PutName(std::string &out, const std::string &name, size_t size) {
    std::string field(size, '\0');
    memcpy(field.data(), name.data(), std::min(name.size(), size - 1));
    out += field;
}
inline void SetI32(std::string &out, size_t at, int32_t v) {
    memcpy(&out[at], &v, 4);
}

// The statements of a description, one a line ('#' starts a comment, blank
// lines are passed over).
class modelStatements_t {
public:
    explicit modelStatements_t(const std::string &text) : in_(text) {}
    // The next statement: `word` is its first word, `words` the rest of its
    // line. False at the end.
    bool next() {
        std::string line;
        while (std::getline(in_, line)) {
            ++number_;
            const size_t hash = line.find('#');
            if (hash != std::string::npos) {
                line.erase(hash);
            }
            words.clear();
            words.str(line);
            if (words >> word) {
                return true;
            }
        }
        return false;
    }
    // False, with "line N: why" in *error.
    bool fail(std::string *error, const std::string &why) const {
        *error = "line " + std::to_string(number_) + ": " + why;
        return false;
    }

    std::string word;
    std::istringstream words;

private:
    std::istringstream in_;
    int number_ = 0;
};
