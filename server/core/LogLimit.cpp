/*
 * Keeps for each kind when a line last passed and how many were refused since, which the next line
 * reports and resets.
 */
#include "server/core/LogLimit.h"

namespace server {

bool LogLimit::Allow(const std::string& kind, int64_t nowMs, uint64_t& leftOut) {
    MutexLock lock(mutex_);
    Kind& k = kinds_[kind];
    if (k.written && nowMs - k.lastMs < everyMs_) {
        ++k.leftOut;
        return false;
    }
    leftOut = k.leftOut;
    k = Kind{nowMs, true, 0};
    return true;
}

}  // namespace server
