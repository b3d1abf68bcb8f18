/*
 * Opens a number of further stores from an existing one and owns them, lending out plain pointers.
 */
#include "server/storage/pg/PgPool.h"

#include <cassert>

namespace server {

StoreResult<std::unique_ptr<PgPool>> PgPool::Open(const PgStore& first, int count) {
    assert(count >= 0);
    std::unique_ptr<PgPool> pool(new PgPool());
    pool->stores_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto store = first.Another();
        if (!store) {
            StoreError e = store.Error();
            // The first store counts as connection 1, so with a count of 3 a failure at i = 0
            // reads "connection 2 of 4".
            e.message = "connection " + std::to_string(i + 2) + " of " + std::to_string(count + 1) +
                        " to the database: " + e.message;
            // Returning destroys the pool with the stores already made.
            return e;
        }
        pool->stores_.push_back(std::move(store.Value()));
    }
    return pool;
}

std::vector<Store*> PgPool::Stores() const {
    std::vector<Store*> out;
    out.reserve(stores_.size());
    for (const auto& store : stores_) out.push_back(store.get());
    return out;
}

}  // namespace server
