#include "server/boot/OpenStore.h"

#include "server/storage/pg/PgStore.h"
#include "server/storage/sqlite/SqliteStore.h"

namespace server {

bool IsPostgresAddress(const std::string& db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

StoreResult<std::unique_ptr<Store>> OpenStore(const std::string& db, int dbTimeoutMs) {
    if (IsPostgresAddress(db)) {
        auto pg = PgStore::Open(db, dbTimeoutMs);
        if (!pg) return pg.Error();
        return std::unique_ptr<Store>(std::move(pg.Value()));
    }
    auto sqlite = SqliteStore::Open(db);
    if (!sqlite) return sqlite.Error();
    return std::unique_ptr<Store>(std::move(sqlite.Value()));
}

}  // namespace server
