#include "server/boot/OpenStore.h"

#include <sched.h>

#include <algorithm>

#include "server/storage/pg/PgPool.h"
#include "server/storage/pg/PgStore.h"
#include "server/storage/sqlite/SqliteStore.h"

namespace server {

bool IsPostgresAddress(const std::string& db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

StoreResult<std::unique_ptr<Store>> OpenStore(const std::string& db, const StoreSettings& settings) {
    if (IsPostgresAddress(db)) {
        auto pg = PgStore::Open(db, settings.pgTimeoutMs);
        if (!pg) return pg.Error();
        return std::unique_ptr<Store>(std::move(pg.Value()));
    }
    auto sqlite = SqliteStore::Open(db, settings.lowDiskBytes);
    if (!sqlite) return sqlite.Error();
    return std::unique_ptr<Store>(std::move(sqlite.Value()));
}

namespace {

class PgLanes : public StoreLanes {
  public:
    explicit PgLanes(std::unique_ptr<PgPool> pool) : pool_(std::move(pool)) {}
    std::vector<Store*> Stores() const override { return pool_->Stores(); }

  private:
    std::unique_ptr<PgPool> pool_;
};

// The cores this process may run on (a taskset or a container's limit), not the machine's.
int UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

StoreResult<std::unique_ptr<StoreLanes>> OpenLanes(const Store& store, int count) {
    const auto* pg = dynamic_cast<const PgStore*>(&store);
    if (!pg) return std::unique_ptr<StoreLanes>();
    // Most of a change's time is a wait for the database. While every lane waits, the
    // changes queued meanwhile go together into the next free lane's transaction, which
    // costs the database less than as many transactions side by side: a few lanes keep the
    // database busiest for the least of its time. A bound keeps several instances within
    // PostgreSQL's max_connections.
    if (count <= 0) count = std::clamp(2 * UsableCores(), 4, 16);
    auto pool = PgPool::Open(*pg, count);
    if (!pool) return pool.Error();
    return std::unique_ptr<StoreLanes>(std::make_unique<PgLanes>(std::move(pool.Value())));
}

}  // namespace server
