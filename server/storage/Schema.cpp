/*
 * Picks the schema steps a database still has to take, refusing a version below 0 or above the
 * latest.
 */
#include "server/storage/Schema.h"

namespace server {

StoreResult<std::span<const SchemaStep>> StepsAfter(std::span<const SchemaStep> steps, int have,
                                                    const std::string& address) {
    const int latest = Latest(steps);
    if (have < 0)
        return StoreError{StoreError::Kind::Failed, address + " has schema version " + std::to_string(have) +
                                                        ", which no server writes"};
    if (have > latest)
        return StoreError{StoreError::Kind::Failed, address + " has schema version " + std::to_string(have) +
                                                        ", newer than this server's " +
                                                        std::to_string(latest)};
    // Step n sits at index n - 1, so skipping `have` steps leaves the right ones: of 5 at version
    // 3, steps 4 and 5.
    return steps.subspan(static_cast<size_t>(have));
}

}  // namespace server
