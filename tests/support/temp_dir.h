// A temporary folder that lives as long as the object, for tests that write files.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + relative
    std::string file(const std::string &relative) const;
    // Writes bytes to a file below the folder, creating its parent folders.
    void write(const std::string &relative, const std::string &bytes) const;
    // The whole content of a file below the folder ("" when missing).
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;

private:
    std::string path_;
};
