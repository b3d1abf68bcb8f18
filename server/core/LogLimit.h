#pragma once
// A failure that repeats (every request refused during a database outage) is logged once a
// second per kind, with the count of those left out since, so that an outage does not flood the
// log. The kinds are the code's own, never a client's: their table stays small.
#include <cstdint>
#include <map>
#include <string>

#include "server/core/ThreadSafety.h"

namespace server {

class LogLimit {
  public:
    explicit LogLimit(int64_t everyMs = 1000) : everyMs_(everyMs) {}

    // Whether a line of `kind` is to be written at `nowMs` (steady milliseconds); when it is,
    // `leftOut` holds how many of that kind were not written since the last one. Any thread.
    bool Allow(const std::string& kind, int64_t nowMs, uint64_t& leftOut) EXCLUDES(mutex_);

  private:
    struct Kind {
        int64_t lastMs = 0;
        bool written = false;
        uint64_t leftOut = 0;
    };
    const int64_t everyMs_;
    Mutex mutex_;
    std::map<std::string, Kind> kinds_ GUARDED_BY(mutex_);
};

}  // namespace server
