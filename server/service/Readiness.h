#pragma once
// Whether this instance should be sent players: the store answers within its deadline, and
// the writer keeps taking the changes queued for it. A load balancer or supervisor asks it
// every second or so (GET /readyz, api/Health.h), a client may ask it as often as it likes:
// the store is asked at most once a second, by one caller at a time, and every other caller
// meanwhile has that last answer without waiting.
#include <cstdint>
#include <string>

#include "server/core/Result.h"
#include "server/core/ThreadSafety.h"
#include "server/service/Writer.h"
#include "server/storage/Store.h"

namespace server {

class Readiness {
  public:
    struct Config {
        int storeDeadlineMs = 1000;  // for the store's answer (Store::Probe)
        int storeEveryMs = 1000;     // the store's answer is kept this long
        int writerStallMs = 5000;    // changes waiting and none taken for this long: stalled
    };
    // The store and the writer outlive this.
    Readiness(Store& store, const Writer& writer, Config config)
        : store_(store), writer_(writer), config_(config) {}

    // Ready, or the reason it is not, in one line for the operator. May wait for the store
    // up to its deadline, on the one caller that asks it; any thread.
    Result<Done, std::string> Check() EXCLUDES(asking_, lastMutex_);

  private:
    Result<Done, std::string> StoreAnswer() EXCLUDES(asking_, lastMutex_);

    Store& store_;
    const Writer& writer_;
    const Config config_;
    Mutex asking_;  // held by the one caller that asks the store; only ever tried
    Mutex lastMutex_;
    int64_t askedMs_ GUARDED_BY(lastMutex_) = 0;  // steady; 0: never
    bool lastOk_ GUARDED_BY(lastMutex_) = false;
    std::string lastWhy_ GUARDED_BY(lastMutex_);
};

}  // namespace server
