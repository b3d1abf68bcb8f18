#pragma once
// The web client's files, served from one folder beside the API. A request path maps to a file
// inside the folder or to nothing: names are checked before the file system sees them, and the
// resolved file must still lie inside the folder, symbolic links included. Each file is read, given
// its ETag and compressed once, then kept in memory until it changes on disk. A build may put the
// compressed forms beside a file (`name.br`, `name.gz`, made once as strongly as each format
// allows): those are taken in place of compressing here, when they are not older than the file.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/core/Result.h"
#include "server/core/ThreadSafety.h"

namespace server {

struct StaticRequest {
    std::string_view path;   // percent-decoded, without the query; a trailing '/' names index.html
    bool versioned = false;  // the URL carries the build's version (?v=...), so it never changes
    std::string_view acceptEncoding, ifNoneMatch;  // the request's headers
};

struct StaticReply {
    int status = 404;                         // 200, 304 (the client's copy is current) or 404
    std::string contentType;                  // empty for a 404
    std::string contentEncoding;              // "br", "gzip" or empty
    std::string cacheControl;                 // empty for a 404
    std::string etag;                         // of the representation sent (each coding's differs)
    bool varies = false;                      // the answer depends on Accept-Encoding
    std::shared_ptr<const std::string> body;  // null unless 200
};

class StaticFiles {
  public:
    struct Limits {
        size_t maxPathBytes = 256;          // longer request paths are refused
        size_t maxSegments = 8;             // folders deep, the file's name included
        int64_t maxFileBytes = 32ll << 20;  // larger files are not served
        size_t maxCachedFiles = 256;        // the oldest are dropped beyond these two
        size_t maxCachedBytes = 128ull << 20;
    };

    // The folder must exist; it is resolved once, here.
    static Result<std::unique_ptr<StaticFiles>> Open(const std::string& folder, Limits limits);
    static Result<std::unique_ptr<StaticFiles>> Open(const std::string& folder) { return Open(folder, {}); }

    // Safe to call from many threads.
    StaticReply Serve(const StaticRequest& request);

    const std::string& Root() const { return root_; }
    // Files in memory now, and their bytes (plain and compressed).
    size_t CachedFiles() const EXCLUDES(mutex_);
    size_t CachedBytes() const EXCLUDES(mutex_);

  private:
    struct Entry;
    StaticFiles(std::string root, Limits limits) : root_(std::move(root)), limits_(limits) {}
    // The cached entry for the file at `real` (a resolved path inside the root), loaded or
    // reloaded when the file changed; null when it cannot be served.
    std::shared_ptr<const Entry> Find(const std::string& real) EXCLUDES(mutex_, loadMutex_);
    std::shared_ptr<Entry> Load(const std::string& real) REQUIRES(loadMutex_);
    void Keep(const std::string& real, const std::shared_ptr<Entry>& entry) EXCLUDES(mutex_);

    std::string root_;
    Limits limits_;
    mutable Mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Entry>> entries_ GUARDED_BY(mutex_);
    size_t bytes_ GUARDED_BY(mutex_) = 0;
    uint64_t clock_ GUARDED_BY(mutex_) = 0;    // orders the entries by when they were loaded
    Mutex loadMutex_ ACQUIRED_BEFORE(mutex_);  // one file is read and compressed at a time, and only once
};

// The content type for a file name, by its extension.
std::string ContentTypeOf(std::string_view name);
// The web client found from the executable: a `web` folder beside it, else the build tree's
// `web/dist` one level up; empty when neither holds an index.html.
std::string DefaultWebFolder();

}  // namespace server
