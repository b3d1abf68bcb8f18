#pragma once
// Several prepared statements sent together and answered together: one round trip to
// PostgreSQL for all of them (libpq's pipeline mode).
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "server/storage/Store.h"

namespace server {

class PgConnection;

// A prepared statement to run, with its parameters.
struct PgCall {
    const char* name;  // of a statement prepared on the connection
    std::vector<std::string> params;
};

using PgResultPtr = std::unique_ptr<PGresult, void (*)(PGresult*)>;

// Runs `statements` in order in one round trip and answers the result of the last one, or
// the error of the first that failed; those after a failed one are not run. Inside a
// transaction a failure leaves it aborted, to be rolled back. The whole round trip has the
// connection's deadline: past it the statements are cancelled and the connection closed
// (PgConnection::GiveUp). `decisive`: the last statement is a COMMIT, and an answer that does
// not come once it went out is OutcomeUnknown (PgConnection::RunDecisive). `failedAt`, when
// given, is set to the index of the statement whose own error is answered (else left).
[[nodiscard]] StoreResult<PgResultPtr> RunPipeline(PgConnection& conn, const std::vector<PgCall>& statements,
                                                   bool decisive = false, size_t* failedAt = nullptr);

}  // namespace server
