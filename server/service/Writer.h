#pragma once
// The writer: the one thread that applies every change, in order with every other change and
// with the time passing in games. The handlers reach it through this, never through the
// server that runs it (boot/GameServer.h).
#include <functional>

#include "server/core/Result.h"
#include "server/model/State.h"
#include "server/storage/Store.h"

namespace server {

class Writer {
  public:
    // The outcome is the work's own answer (a 500 when it threw; a 503 when the server is
    // stopping), or the storage error that stopped it.
    using Applied = Result<Status, StoreError>;
    using Finished = std::function<void(Applied)>;

    // Runs `work` on the writer thread in a change of its own, and calls `done` with its
    // outcome once the change is committed (or failed).
    //
    // `done` runs on the writer thread, or at once on this one when the server is stopping:
    // it must only hand the outcome over, quickly, and must not throw. Whatever `work` and
    // `done` hold is released on the writer thread.
    virtual void Apply(std::function<Status(Change&)> work, Finished done) = 0;
    // Runs `job` on the writer thread once every change queued before it has committed (a
    // read through the writer's connection), then calls `done` as Apply does: success once
    // it ran.
    virtual void Write(std::function<void()> job, Finished done) = 0;

  protected:
    ~Writer() = default;
};

}  // namespace server
