#pragma once
// A copy of a SQLite database of this server, taken while the server runs, with SQLite's online
// backup on a connection of its own: it takes neither the server's lock nor any write lock, and
// the writer goes on meanwhile (a reader of a write-ahead-logged database never stops it).
#include <string>

#include "server/core/Result.h"

namespace server {

struct BackupError {
    std::string message;
};

struct BackupReport {
    std::string summary;  // one line for the operator: what was copied where
};

// Copies the database at `from` into the file `to`, as one snapshot, and checks the copy
// (PRAGMA integrity_check) before it takes the name `to`; a failed backup leaves `to` as it was.
// Refused: a `from` that is not a database of this server, and a `to` that exists unless it is
// an earlier backup of the same database (the copy keeps the database's id).
[[nodiscard]] Result<BackupReport, BackupError> BackupSqlite(const std::string& from, const std::string& to);

}  // namespace server
