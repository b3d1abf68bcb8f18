#pragma once
// How each store keeps its schema: an array of steps, each taking a database from the
// version before to its own, and one number in the database that says how many it has
// taken (SQLite keeps it in `PRAGMA user_version`, PostgreSQL in the table
// velmora_schema). A start takes the missing steps, in order, in one transaction, and
// refuses a database newer than the server. A step is never edited once released: a
// change to the schema is a new step at the end.
#include <span>
#include <string>

#include "server/storage/Store.h"

namespace server {

struct SchemaStep {
    int version;      // the version the database is at once the step is taken: 1, 2, ...
    const char* why;  // what the step does, for its reader and for the error of a failed one
    const char* sql;  // the statements of the step
};

// True when the steps are numbered 1, 2, ... with none missing: a store asserts it of its
// own at compile time.
constexpr bool Numbered(std::span<const SchemaStep> steps) {
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].version != static_cast<int>(i) + 1) return false;
    return true;
}

// The version a store's steps take a database to.
constexpr int Latest(std::span<const SchemaStep> steps) {
    return steps.empty() ? 0 : steps.back().version;
}

// The steps a database at version `have` still has to take, oldest first (none when it
// is up to date); Failed when it is newer than the steps know, or its number makes no
// sense. `address` names the database in the message.
StoreResult<std::span<const SchemaStep>> StepsAfter(std::span<const SchemaStep> steps, int have,
                                                    const std::string& address);

}  // namespace server
