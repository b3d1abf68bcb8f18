#pragma once
// The one place that names both stores.
#include <memory>
#include <string>

#include "server/storage/Store.h"

namespace server {

// A libpq URI (postgresql://… or postgres://…) opens PostgreSQL; anything else is the
// path of a SQLite file, created with its folder on first use. `dbTimeoutMs`: how long an
// exchange with PostgreSQL may take (--db-timeout).
bool IsPostgresAddress(const std::string& db);
StoreResult<std::unique_ptr<Store>> OpenStore(const std::string& db, int dbTimeoutMs = 5000);

}  // namespace server
