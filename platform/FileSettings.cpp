// Settings in one small JSON object of texts. The file may hold the session token, so its folder is
// made private to the user (0700), the file is 0600, and it is replaced atomically so that a crash
// mid-write never leaves half a file.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/MemorySettings.h"

namespace platform {
namespace {

constexpr size_t kMaxFileSize = 1u << 20;  // anything larger is not ours

// Missing, unreadable, oversized or corrupt files all read as no values; members that are not texts
// are skipped.
SettingValues ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxFileSize) return {};
    }
    return ParseSettings(text);
}

// Creates every missing folder on the way with 0700; existing folders are left as they are.
bool MakeFolders(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    auto slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

class FileSettings : public MemorySettings {
  public:
    explicit FileSettings(std::string path) : path_(std::move(path)) { values_ = ReadFile(path_); }
    ~FileSettings() override {
        if (dirty_) Flush();
    }

    void Flush() override {
        if (!dirty_) return;
        if (Write()) dirty_ = false;
    }

  private:
    // 1. The folder, 2. a private temporary file beside the target, 3. contents made durable,
    // 4. renamed over the target, 5. the folder entry made durable.
    bool Write() {
        auto slash = path_.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : path_.substr(0, slash == 0 ? 1 : slash);
        if (!MakeFolders(dir)) return false;

        std::string tmp = path_ + ".XXXXXX";
        int fd = mkstemp(tmp.data());  // 0600, O_EXCL
        if (fd < 0) return false;
        fchmod(fd, 0600);

        const std::string text = SettingsText(values_, 2) + "\n";

        bool ok = WriteAll(fd, text) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
            unlink(tmp.c_str());
            return false;
        }
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
        return true;
    }

    std::string path_;
};

}  // namespace

std::string DefaultSettingsPath() {
    if (const char* given = std::getenv("VELMORA_SETTINGS"); given && given[0]) return given;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/velmora/settings.json";
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.config/velmora/settings.json";
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0])
        return std::string(pw->pw_dir) + "/.config/velmora/settings.json";
    return "velmora-settings.json";
}

std::unique_ptr<SettingsStore> MakeFileSettings(std::string path) {
    if (path.empty()) path = DefaultSettingsPath();
    return std::make_unique<FileSettings>(std::move(path));
}

}  // namespace platform
