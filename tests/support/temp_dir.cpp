/*
 * Creates a uniquely named folder on construction, resolves relative names below it for writing
 * and reading, and deletes the whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dozive-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name once
    // it succeeds.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports file system errors there instead of throwing them out
    // of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &relative) const {
    return path_ + "/" + relative;
}

void TempDir::write(const std::string &relative, const std::string &bytes) const {
    const std::filesystem::path p = file(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::read(const std::string &relative) const {
    std::ifstream in(file(relative), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string &relative) const {
    return std::filesystem::exists(file(relative));
}
