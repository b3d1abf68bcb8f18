/*
 * Holds what Store does when an implementation does not override it, and writes its counters to
 * the metrics page. The calls meant for shared stores stop at an assert, or answer Failed in a
 * build without asserts, so a wrong call is not taken for an empty result.
 */
#include "server/storage/Store.h"

#include <cassert>

namespace server {

// Only a shared store is ever asked these (Shared() tells).
namespace {

StoreError NotShared(const char* what) {
    return StoreError{StoreError::Kind::Failed, std::string(what) + " asked of a private store"};
}

}  // namespace

StoreResult<std::optional<Account>> Store::LockAccount(const std::string&) {
    // A string literal is never null, so its negation is false and the assert fires, with the text
    // in its message.
    assert(!"LockAccount on a private store");
    return NotShared("LockAccount");
}
StoreResult<std::optional<RoomRow>> Store::LockRoom(const std::string&, bool, int64_t, bool) {
    assert(!"LockRoom on a private store");
    return NotShared("LockRoom");
}
StoreResult<std::vector<std::string>> Store::DueRooms(int64_t, int) {
    assert(!"DueRooms on a private store");
    return NotShared("DueRooms");
}
StoreStatus Store::Notify(const std::vector<Changed>&) {
    assert(!"Notify on a private store");
    return NotShared("Notify");
}
void Store::WriteMetrics(MetricsText& page) const {
    const StoreCounters& c = counters_;
    // Below 0 both log families are left out; 0 is a real reading and is shown. Relaxed loads do,
    // as no counter guards other data.
    if (int64_t bytes = c.logBytes.load(std::memory_order_relaxed); bytes >= 0) {
        page.Family("velmora_wal_bytes", "gauge",
                    "The write-ahead log's frames in use, in bytes, after the last pass.")
            .Sample("velmora_wal_bytes", static_cast<double>(bytes));
        page.Family("velmora_wal_restarts_total", "counter",
                    "Times the writer started the write-ahead log over from its beginning.")
            .Sample("velmora_wal_restarts_total",
                    static_cast<double>(c.logRestarts.load(std::memory_order_relaxed)));
    }
    // Tests the flag and not the count, so a pool nobody has waited for still shows its zeros.
    if (c.pooled.load(std::memory_order_relaxed)) {
        page.Family("velmora_pg_pool_waits_total", "counter",
                    "Times a PostgreSQL connection was asked for while none of the pool was free.")
            .Sample("velmora_pg_pool_waits_total",
                    static_cast<double>(c.poolWaits.load(std::memory_order_relaxed)));
        // Counted in whole microseconds and shown in seconds: 2500000 becomes 2.5.
        page.Family("velmora_pg_pool_wait_seconds_total", "counter", "The time those waits took.")
            .Sample("velmora_pg_pool_wait_seconds_total",
                    static_cast<double>(c.poolWaitMicros.load(std::memory_order_relaxed)) / 1e6);
    }
}

// No assert here, unlike the calls above: any store may be asked, and null is the answer.
std::unique_ptr<ChangeFeed> Store::Follow() {
    return nullptr;
}

}  // namespace server
