#include "server/http/StaticFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "server/core/Deflate.h"
#include "server/core/Secrets.h"
#include "server/http/Compression.h"
#include "server/http/HttpTokens.h"

namespace server {

namespace {

// What a file on disk was when read: a change to any of these reloads it. All zero for no file.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;

    static Identity Of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size,
                int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    }
    // The regular file at `path` as it is now (symbolic links followed), or no file.
    static Identity At(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? Of(st) : Identity{};
    }
    bool operator==(const Identity&) const = default;
};

// The compressed forms a file may be sent in besides itself, with their coding and the
// extension of the form a build puts beside the file.
enum Form { kBrotli, kGzip, kForms };
constexpr Coding kFormCoding[kForms] = {Coding::Brotli, Coding::Gzip};
constexpr const char* kFormSuffix[kForms] = {".br", ".gz"};
constexpr const char* kFormTag[kForms] = {"-br", "-gz"};

}  // namespace

struct StaticFiles::Entry {
    Identity file;
    Identity sibling[kForms];  // the compressed forms beside it, as they were when looked at
    uint64_t loadedAt = 0;
    std::string contentType, etag;
    bool immutable = false;  // its name holds a hash of its bytes
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> packed[kForms];  // null where none would help
    std::string packedEtag[kForms];

    size_t Bytes() const {
        size_t bytes = plain->size();
        for (const auto& p : packed) bytes += p ? p->size() : 0;
        return bytes;
    }
    bool Same(const std::string& real, const struct stat& st) const {
        if (!(Identity::Of(st) == file)) return false;
        for (int c = 0; c < kForms; ++c)
            if (!(Identity::At(real + kFormSuffix[c]) == sibling[c])) return false;
        return true;
    }
};

namespace {

constexpr size_t kMinCompressBytes = 1024;
// For what a new build renames: the page and the service worker, revalidated on every use,
// name the new files.
const char* kForever = "public, max-age=31536000, immutable";

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

// A name part of a request path: letters, digits and - _ . ~ @ only, never starting with a dot
// (no "..", no hidden files), so that nothing in it means anything to the file system.
bool GoodSegment(std::string_view s) {
    if (s.empty() || s.front() == '.') return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '~' || c == '@';
        if (!ok) return false;
    }
    return true;
}

// The path below the root ("index.html", "icons/a.png"), or empty when the request names none.
std::string RelativePath(std::string_view path, const StaticFiles::Limits& limits) {
    if (path.empty() || path.size() > limits.maxPathBytes || path.front() != '/') return {};
    std::string rel(path.substr(1));
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    size_t segments = 0, start = 0;
    while (start <= rel.size()) {
        size_t slash = rel.find('/', start);
        if (slash == std::string::npos) slash = rel.size();
        if (++segments > limits.maxSegments ||
            !GoodSegment(std::string_view(rel).substr(start, slash - start)))
            return {};
        start = slash + 1;
    }
    return rel;
}

// Names with a hash in them ("velmora.3fa92c1d.wasm") never change: a new build gets a new name.
bool Hashed(std::string_view name) {
    size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) break;  // the extension is not a hash
        std::string_view part = name.substr(start, dot - start);
        bool hex = part.size() >= 8;
        for (char c : part) hex &= (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (hex && start > 0) return true;
        start = dot + 1;
    }
    return false;
}

bool Compressible(std::string_view type) {
    return !(type.starts_with("image/png") || type.starts_with("image/jpeg") ||
             type.starts_with("image/gif") || type.starts_with("image/webp") ||
             type.starts_with("font/woff") || type == "application/gzip" || type == "application/zip");
}

// The first 96 bits of the SHA-256 of `data`, as hexadecimal digits.
std::string Digest(const std::string& data) {
    return Sha256Hex(data).substr(0, 24);
}

// The compressed form of a file that a build left beside it: read as the file itself is (never
// through a link, within the size limit), and only when it is not older than the file. A gzip form
// must also end with the file's own CRC-32 and length. Empty when there is none to take.
// Reads `size` bytes of `fd` into `data`; false when the file ends sooner.
bool ReadWhole(int fd, size_t size, std::string& data) {
    data.resize(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, data.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got == size;
}

std::string ReadSibling(const std::string& path, const Identity& file, Form form, int64_t maxBytes,
                        const std::string& plain, Identity* seen) {
    *seen = Identity::At(path);
    if (seen->size < 0 || seen->modifiedNs < file.modifiedNs || seen->size > maxBytes) return {};
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {};
    struct stat st {};
    std::string data;
    if (fstat(fd, &st) == 0 && Identity::Of(st) == *seen) {
        if (!ReadWhole(fd, static_cast<size_t>(st.st_size), data)) data.clear();
    }
    close(fd);
    if (form == kGzip) {
        auto le32 = [&](size_t at) {
            return uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 |
                   uint32_t(uint8_t(data[at + 2])) << 16 | uint32_t(uint8_t(data[at + 3])) << 24;
        };
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()));
        if (data.size() < 18 || uint8_t(data[0]) != 0x1f || uint8_t(data[1]) != 0x8b ||
            le32(data.size() - 8) != uint32_t(crc) || le32(data.size() - 4) != uint32_t(plain.size()))
            return {};
    }
    return data;
}

// Whether a tag of the If-None-Match list is `etag` (weak comparison, as for GET), or "*".
bool Matches(std::string_view ifNoneMatch, const std::string& etag) {
    return ForEachListItem(ifNoneMatch, [&](std::string_view tag) {
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        return tag == "*" || tag == etag;
    });
}

}  // namespace

std::string ContentTypeOf(std::string_view name) {
    struct Type {
        const char* ext;
        const char* type;
    };
    static const Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".map", "application/json"},
    };
    std::string lower = Lower(name);
    for (const Type& t : kTypes)
        if (EndsWith(lower, t.ext)) return t.type;
    return "application/octet-stream";
}

std::string DefaultWebFolder() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string exe(buf, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return {};
    std::string bin = exe.substr(0, slash);
    // Beside the executable (an installed copy), else the build tree's web build (bin/..).
    for (std::string folder : {bin + "/web", bin + "/../web/dist"}) {
        struct stat st {};
        if (stat((folder + "/index.html").c_str(), &st) == 0 && S_ISREG(st.st_mode)) return folder;
    }
    return {};
}

Result<std::unique_ptr<StaticFiles>> StaticFiles::Open(const std::string& folder, Limits limits) {
    // A file and its compressed form always fit in the cache, so none is ever read per request.
    assert(limits.maxCachedFiles >= 1 &&
           limits.maxCachedBytes >= 2 * static_cast<uint64_t>(limits.maxFileBytes));
    char* real = realpath(folder.c_str(), nullptr);
    if (!real) return Fail(500, "cannot open the web folder " + folder);
    std::string root = real;
    std::free(real);
    struct stat st {};
    if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(500, folder + " is not a folder");
    return std::unique_ptr<StaticFiles>(new StaticFiles(std::move(root), limits));
}

StaticReply StaticFiles::Serve(const StaticRequest& request) {
    StaticReply reply;
    std::string rel = RelativePath(request.path, limits_);
    if (rel.empty()) return reply;
    // Resolved, symbolic links and all, the file must still be inside the root.
    char* resolved = realpath((root_ + "/" + rel).c_str(), nullptr);
    if (!resolved) return reply;
    std::string real = resolved;
    std::free(resolved);
    if (!real.starts_with(root_ == "/" ? root_ : root_ + "/")) return reply;
    std::shared_ptr<const Entry> entry = Find(real);
    if (!entry) return reply;

    // A form the file has and the client takes, else the file as it is.
    Coding chosen = ChooseCoding(request.acceptEncoding, Offered{.brotli = entry->packed[kBrotli] != nullptr,
                                                                 .gzip = entry->packed[kGzip] != nullptr,
                                                                 .deflate = false});
    int coding = kForms;
    for (int f = 0; f < kForms; ++f)
        if (kFormCoding[f] == chosen) coding = f;
    reply.contentType = entry->contentType;
    reply.cacheControl = entry->immutable || request.versioned ? kForever : "no-cache";
    reply.varies = entry->packed[kBrotli] || entry->packed[kGzip];
    reply.etag = coding < kForms ? entry->packedEtag[coding] : entry->etag;
    if (Matches(request.ifNoneMatch, reply.etag)) {
        reply.status = 304;
        return reply;
    }
    reply.status = 200;
    reply.contentEncoding = CodingName(chosen);
    reply.body = coding < kForms ? entry->packed[coding] : entry->plain;
    return reply;
}

std::shared_ptr<const StaticFiles::Entry> StaticFiles::Find(const std::string& real) {
    struct stat st {};
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limits_.maxFileBytes)
        return nullptr;
    auto cached = [&]() -> std::shared_ptr<const Entry> {
        MutexLock lock(mutex_);
        auto it = entries_.find(real);
        return it != entries_.end() && it->second->Same(real, st) ? it->second : nullptr;
    };
    if (auto entry = cached()) return entry;
    // Another thread may be loading this very file: wait for it rather than read it twice.
    MutexLock load(loadMutex_);
    if (auto entry = cached()) return entry;
    std::shared_ptr<Entry> entry = Load(real);
    if (entry) Keep(real, entry);
    return entry;
}

std::shared_ptr<StaticFiles::Entry> StaticFiles::Load(const std::string& real) {
    int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    auto entry = std::make_shared<Entry>();
    struct stat st {};
    std::string data;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= limits_.maxFileBytes;
    if (ok) {
        // A file cut short while read is tried again on the next request.
        ok = ReadWhole(fd, static_cast<size_t>(st.st_size), data);
    }
    close(fd);
    if (!ok) return nullptr;
    entry->file = Identity::Of(st);
    entry->contentType = ContentTypeOf(real);
    entry->immutable = Hashed(real);
    std::string digest = Digest(data);
    entry->etag = "\"" + digest + "\"";
    // Each form is kept only when it saves at least a tenth, and only while the file and its forms
    // together stay within what Open made sure the cache can hold.
    size_t room = 2 * static_cast<size_t>(limits_.maxFileBytes) - data.size();
    for (int c = 0; c < kForms; ++c) {
        const Form form = static_cast<Form>(c);
        std::string packed = ReadSibling(real + kFormSuffix[c], entry->file, form, limits_.maxFileBytes, data,
                                         &entry->sibling[c]);
        // Without a gzip form from the build, one made here (brotli is only ever taken ready-made).
        if (packed.empty() && form == kGzip && data.size() >= kMinCompressBytes &&
            Compressible(entry->contentType))
            packed = Compress(data, Coding::Gzip, Effort::Best);
        if (packed.empty() || packed.size() * 10 > data.size() * 9 || packed.size() > room) continue;
        room -= packed.size();
        entry->packed[c] = std::make_shared<const std::string>(std::move(packed));
        entry->packedEtag[c] = "\"" + digest + kFormTag[c] + "\"";
    }
    entry->plain = std::make_shared<const std::string>(std::move(data));
    return entry;
}

void StaticFiles::Keep(const std::string& real, const std::shared_ptr<Entry>& entry) {
    MutexLock lock(mutex_);
    if (auto it = entries_.find(real); it != entries_.end()) {
        bytes_ -= it->second->Bytes();
        entries_.erase(it);
    }
    // The oldest loaded go first until the new one fits.
    while (!entries_.empty() && (entries_.size() + 1 > limits_.maxCachedFiles ||
                                 bytes_ + entry->Bytes() > limits_.maxCachedBytes)) {
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second->loadedAt < oldest->second->loadedAt) oldest = it;
        bytes_ -= oldest->second->Bytes();
        entries_.erase(oldest);
    }
    // Always fits now: Open made sure the cache holds the largest file twice over.
    entry->loadedAt = ++clock_;
    bytes_ += entry->Bytes();
    entries_.emplace(real, entry);
}

size_t StaticFiles::CachedFiles() const {
    MutexLock lock(mutex_);
    return entries_.size();
}

size_t StaticFiles::CachedBytes() const {
    MutexLock lock(mutex_);
    return bytes_;
}

}  // namespace server
