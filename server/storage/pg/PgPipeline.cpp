#include "server/storage/pg/PgPipeline.h"

#include <poll.h>

#include <cassert>
#include <optional>

#include "server/storage/pg/PgConnection.h"

namespace server {

namespace {

std::vector<const char*> Values(const PgCall& call) {
    std::vector<const char*> values;
    values.reserve(call.params.size());
    for (const std::string& p : call.params) values.push_back(p.c_str());
    return values;
}

bool Good(const PGresult* r) {
    ExecStatusType status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

StoreResult<PgResultPtr> RunPipeline(PgConnection& conn, const std::vector<PgCall>& statements, bool decisive,
                                     size_t* failedAt) {
    assert(!statements.empty());
    if (!conn.Connected()) return conn.Fail("pipeline", nullptr);
    PGconn* raw = conn.Raw();
    const int64_t deadline = conn.StartExchange();
    if (statements.size() == 1) {
        const PgCall& only = statements.front();
        std::vector<const char*> values = Values(only);
        auto r = conn.Exchange(only.name,
                               PQsendQueryPrepared(raw, only.name, static_cast<int>(values.size()),
                                                   values.data(), nullptr, nullptr, 0) == 1,
                               deadline, decisive);
        if (!r && failedAt) *failedAt = 0;
        return r;
    }
    if (!PQenterPipelineMode(raw)) return conn.Fail("pipeline", nullptr);
    // What went wrong first: the connection, or a statement's own error.
    std::optional<StoreError> failed;
    size_t sent = 0;
    for (const PgCall& s : statements) {
        std::vector<const char*> values = Values(s);
        if (!PQsendQueryPrepared(raw, s.name, static_cast<int>(values.size()), values.data(), nullptr,
                                 nullptr, 0)) {
            failed = conn.Fail(s.name, nullptr);
            break;
        }
        ++sent;
    }
    if (!PQpipelineSync(raw) && !failed) failed = conn.Fail("pipeline", nullptr);
    // Out, within the deadline.
    if (StoreStatus out = conn.Flush(statements.back().name, deadline, decisive); !out) return out.Error();
    // The next result, waited for until the deadline; false when the deadline passed or the
    // connection broke, with `failed` set. A COMMIT sent whole that is not answered leaves the
    // outcome unknown, unless a statement before it failed (then the COMMIT did not run).
    bool statementFailed = false;
    auto next = [&](PGresult*& out) -> bool {
        while (PQisBusy(raw)) {
            if (!conn.WaitFor(POLLIN, deadline)) {
                StoreError e = conn.GiveUp(statements.back().name, decisive && !statementFailed);
                if (!failed) failed = e;
                return false;
            }
            if (!PQconsumeInput(raw)) {
                StoreError e = conn.Fail(statements.back().name, nullptr);
                if (decisive && !statementFailed) e.kind = StoreError::Kind::OutcomeUnknown;
                if (!failed) failed = e;
                return false;
            }
        }
        out = PQgetResult(raw);
        return true;
    };
    // Every result is read, up to the sync's, so that the connection is ready for the next
    // exchange; the last statement's is kept.
    PgResultPtr last(nullptr, PQclear);
    for (size_t i = 0; i < sent; ++i) {
        PGresult* got = nullptr;
        if (!next(got)) return *failed;
        PgResultPtr r(got, PQclear);
        if (!r) {
            if (!failed) failed = conn.Fail(statements[i].name, nullptr);
            break;
        }
        // The end of this statement's results.
        for (PGresult* more = nullptr;;) {
            if (!next(more)) return *failed;
            if (!more) break;
            PQclear(more);
        }
        if (!Good(r.get())) {
            if (!failed) {
                failed = conn.Fail(statements[i].name, r.get());
                if (failedAt) *failedAt = i;
            }
            statementFailed = true;
        }
        if (i + 1 == sent) last = std::move(r);
    }
    // The sync's own result; none when the connection is gone.
    for (PGresult* r = nullptr;;) {
        if (!next(r)) return *failed;
        if (!r) break;
        bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
        PQclear(r);
        if (sync) break;
    }
    if (!PQexitPipelineMode(raw) && !failed) failed = conn.Fail("pipeline", nullptr);
    if (failed) return *failed;
    return last;
}

}  // namespace server
