#pragma once
// The one place that names both stores.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/storage/Store.h"

namespace server {

// A libpq URI (postgresql://… or postgres://…) opens PostgreSQL; anything else is the
// path of a SQLite file, created with its folder on first use.
bool IsPostgresAddress(const std::string& db);
// What the operator sets for a store.
struct StoreSettings {
    // A SQLite store warns once when its file system has less free (0: never).
    uint64_t lowDiskBytes = uint64_t{256} << 20;
    // How long an exchange with PostgreSQL may take (--db-timeout).
    int pgTimeoutMs = 5000;
};
StoreResult<std::unique_ptr<Store>> OpenStore(const std::string& db, const StoreSettings& settings = {});

// More connections to a shared store, for the writer's lanes (service/Writer.h): `count`
// of them, or with 0 four per core this process may run on, 16 to 24. A store with one
// writer (SQLite) has none.
class StoreLanes {
  public:
    virtual ~StoreLanes() = default;
    virtual std::vector<Store*> Stores() const = 0;
};
StoreResult<std::unique_ptr<StoreLanes>> OpenLanes(const Store& store, int count);

}  // namespace server
