#include "server/storage/Store.h"

#include <cassert>

#include "server/storage/pg/PgStore.h"
#include "server/storage/sqlite/SqliteStore.h"

namespace server {

// Only a shared store is ever asked these (Shared() tells).
bool Store::LockAccount(const std::string&, std::optional<Account>&) {
    assert(!"LockAccount on a private store");
    return false;
}
bool Store::LockRoom(const std::string&, bool, std::optional<RoomRow>&) {
    assert(!"LockRoom on a private store");
    return false;
}
bool Store::DueRooms(int64_t, int, std::vector<std::string>&) {
    assert(!"DueRooms on a private store");
    return false;
}
bool Store::Notify(const std::vector<Changed>&) {
    assert(!"Notify on a private store");
    return false;
}
std::unique_ptr<ChangeFeed> Store::Follow() {
    return nullptr;
}

bool IsPostgresAddress(const std::string& db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}

StoreResult<std::unique_ptr<Store>> OpenStore(const std::string& db) {
    if (IsPostgresAddress(db)) {
        auto pg = PgStore::Open(db);
        if (!pg) return pg.Error();
        return std::unique_ptr<Store>(std::move(pg.Value()));
    }
    auto sqlite = SqliteStore::Open(db);
    if (!sqlite) return sqlite.Error();
    return std::unique_ptr<Store>(std::move(sqlite.Value()));
}

}  // namespace server
