#include "server/service/Readiness.h"
#include "server/core/Clock.h"

#include <chrono>

namespace server {
Result<Done, std::string> Readiness::StoreAnswer() {
    // The last answer, while it is recent, or while another caller is asking anew.
    {
        MutexLock lock(lastMutex_);
        bool recent = askedMs_ != 0 && SteadyMs() - askedMs_ < config_.storeEveryMs;
        if (recent || !asking_.TryLock()) {
            if (askedMs_ == 0) return std::string("the store has not answered yet");
            if (lastOk_) return Done{};
            return lastWhy_;
        }
    }
    MutexLock asking(asking_, kAdoptLock);
    // This caller asks; it may wait up to the deadline (a database that stopped answering).
    StoreStatus answered = store_.Probe(config_.storeDeadlineMs);
    MutexLock lock(lastMutex_);
    askedMs_ = SteadyMs();
    lastOk_ = answered.Ok();
    lastWhy_ = answered ? std::string() : "the store did not answer: " + answered.Error().message;
    if (lastOk_) return Done{};
    return lastWhy_;
}

Result<Done, std::string> Readiness::Check() {
    if (store_.Lost()) return std::string("the store lost its data (the database file was replaced)");
    size_t waiting = writer_.Waiting();
    int64_t taken = writer_.LastTakenMs();
    int64_t idle = SteadyMs() - taken;
    if (waiting > 0 && taken != 0 && idle > config_.writerStallMs)
        return "the writer has taken no change for " + std::to_string(idle / 1000) + " s, " +
               std::to_string(waiting) + " waiting";
    return StoreAnswer();
}

}  // namespace server
