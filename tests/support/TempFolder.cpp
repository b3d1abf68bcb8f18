/*
 * Makes a uniquely named folder and ties its removal to the object that holds the path. An empty
 * path_ means there is nothing to own: it marks a failed creation and a moved-from object alike,
 * and Remove then does nothing, so a moved folder is not removed twice.
 */
#include "tests/support/TempFolder.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace support {

namespace {

namespace fs = std::filesystem;

// Every folder below `dir` (links not followed) writable and searchable by its owner again, so
// that what a test made read-only can be removed.
void MakeRemovable(const fs::path& dir) {
    // The mode is set before listing, since a folder without read and search permission could not
    // be walked.
    if (chmod(dir.c_str(), 0700) != 0) return;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec)) MakeRemovable(entry.path());
}

}  // namespace

TempFolder::TempFolder(const std::string& prefix, const std::string& parent) {
    std::string base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (mkdtemp(text.data())) path_ = text.data();
    const char* keep = std::getenv("VELMORA_KEEP_TEMP");
    keptByRequest_ = keep && *keep && std::string(keep) != "0";
}

TempFolder::~TempFolder() {
    Remove();
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), keep_(other.keep_), keptByRequest_(other.keptByRequest_) {
    // A moved-from string has no guaranteed value; clearing it keeps the other object's destructor
    // from removing the folder.
    other.path_.clear();
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
    if (this == &other) return *this;
    // The folder held so far goes first, before its path is overwritten.
    Remove();
    path_ = std::move(other.path_);
    keep_ = other.keep_;
    keptByRequest_ = other.keptByRequest_;
    other.path_.clear();
    return *this;
}

bool TempFolder::ShareWithOtherUsers() const {
    return Ok() && chmod(path_.c_str(), 0755) == 0;
}

void TempFolder::Remove() {
    if (path_.empty()) return;
    if (keptByRequest_) {
        std::fprintf(stderr, "kept %s (VELMORA_KEEP_TEMP)\n", path_.c_str());
    } else if (!keep_) {
        MakeRemovable(path_);
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (ec) std::fprintf(stderr, "could not remove %s: %s\n", path_.c_str(), ec.message().c_str());
    }
    path_.clear();
}

}  // namespace support
