#pragma once
// The connections of one instance to PostgreSQL beyond its first: the writer's lanes
// (service/Writer.h) each run their changes on one of them, so that changes of different
// rooms and accounts wait for the database side by side instead of one after another.
// Each is a store of its own, used by one thread at a time.
#include <memory>
#include <vector>

#include "server/storage/pg/PgStore.h"

namespace server {

class PgPool {
  public:
    // `count` connections to the database of `first`, made and prepared now; a failure to
    // make any of them fails the whole pool.
    static StoreResult<std::unique_ptr<PgPool>> Open(const PgStore& first, int count);

    // The stores, one per connection; they live as long as the pool.
    std::vector<Store*> Stores() const;
    size_t Size() const { return stores_.size(); }

  private:
    PgPool() = default;
    std::vector<std::unique_ptr<PgStore>> stores_;
};

}  // namespace server
