#include "server/storage/pg/PgPipeline.h"

#include <cassert>
#include <optional>

#include "server/storage/pg/PgConnection.h"

namespace server {

StoreResult<PgResultPtr> RunPipeline(PgConnection& conn, const std::vector<PgCall>& statements) {
    assert(!statements.empty());
    if (!conn.Connected()) return conn.Fail("pipeline", nullptr);
    PGconn* raw = conn.Raw();
    if (statements.size() == 1) {
        const PgCall& only = statements.front();
        std::vector<const char*> values;
        for (const std::string& p : only.params) values.push_back(p.c_str());
        PgResultPtr r(PQexecPrepared(raw, only.name, static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0),
                      PQclear);
        ExecStatusType status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return conn.Fail(only.name, r.get());
        return r;
    }
    if (!PQenterPipelineMode(raw)) return conn.Fail("pipeline", nullptr);
    // What went wrong first: the connection, or a statement's own error.
    std::optional<StoreError> failed;
    size_t sent = 0;
    for (const PgCall& s : statements) {
        std::vector<const char*> values;
        for (const std::string& p : s.params) values.push_back(p.c_str());
        if (!PQsendQueryPrepared(raw, s.name, static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                                 0)) {
            failed = conn.Fail(s.name, nullptr);
            break;
        }
        ++sent;
    }
    if (!PQpipelineSync(raw) && !failed) failed = conn.Fail("pipeline", nullptr);
    // Every result is read, up to the sync's, so that the connection is ready for the next
    // exchange; the last statement's is kept.
    PgResultPtr last(nullptr, PQclear);
    for (size_t i = 0; i < sent; ++i) {
        PgResultPtr r(PQgetResult(raw), PQclear);
        if (!r) {
            if (!failed) failed = conn.Fail(statements[i].name, nullptr);
            break;
        }
        // The end of this statement's results.
        while (PGresult* more = PQgetResult(raw)) PQclear(more);
        ExecStatusType status = PQresultStatus(r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && !failed)
            failed = conn.Fail(statements[i].name, r.get());
        if (i + 1 == sent) last = std::move(r);
    }
    // The sync's own result; none when the connection is gone.
    while (PGresult* r = PQgetResult(raw)) {
        bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
    }
    if (!PQexitPipelineMode(raw) && !failed) failed = conn.Fail("pipeline", nullptr);
    if (failed) return *failed;
    return last;
}

}  // namespace server
