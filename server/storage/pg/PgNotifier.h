#pragma once
// Tells the other instances what this one committed (LISTEN/NOTIFY on the channel "velmora"),
// for every connection of the instance, through one connection of its own.
//
// A transaction that notifies costs the database a transaction, a turn on the lock that
// orders the notifications of the whole database, and a wake-up of every listening backend;
// told one by one, the news of each change cost as much as a small change. The connections
// hand their news over once their transaction has committed, and this thread sends whatever
// has come while its last round trip was out in one transaction, one notification per
// payload of several records, each record once at the newest version told. A connection
// waits until its news are out, as it would have waited to send them itself, so that a change
// is answered only once the other instances can hear of it (an instance that stops right
// after an answer has told its news).
//
// The news only hasten what the other instances' followers find by asking (every two
// seconds): a failure here drops the news it carried, and nothing else.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/core/ThreadSafety.h"
#include "server/storage/Store.h"

namespace server {

// A notification's payload, "<instance> <letter><id>:<version> ...", under 8000 bytes: the
// changes in as few as fit.
std::vector<std::string> NewsPayloads(const std::string& instance, const std::vector<Changed>& changes);
// The news of such a payload, added to `out`; none when it is `self`'s own (another instance
// reads them; what cannot be read is skipped).
void ReadNews(const std::string& payload, const std::string& self, std::vector<Changed>& out);

class PgNotifier {
  public:
    // Starts the thread, which connects once news come. `timeoutMs` bounds each exchange,
    // as on every connection (PgConnection.h).
    PgNotifier(std::string uri, std::string instance, int timeoutMs);
    // Sends what is queued (within the timeout) and ends the thread.
    ~PgNotifier() EXCLUDES(mutex_);
    PgNotifier(const PgNotifier&) = delete;
    PgNotifier& operator=(const PgNotifier&) = delete;

    // The news of a transaction that has committed, sent with those of the other connections
    // that come meanwhile. May wait: until they are out, or the thread's exchanges failed
    // (each within the timeout). Any thread.
    void Tell(const std::vector<Changed>& changes) EXCLUDES(mutex_);

  private:
    void Loop() EXCLUDES(mutex_);

    // A record told and not sent yet: its kind and id, and the newest version told.
    using Key = std::pair<Changed::Kind, std::string>;
    // At most this many records wait; past it the news of more are dropped (the followers'
    // catch-up finds them), so a database that takes no news holds no more memory for them.
    static constexpr size_t kMaxWaiting = 100000;

    const std::string uri_;
    const std::string instance_;
    const int timeoutMs_;
    Mutex mutex_;
    std::condition_variable wake_;  // with mutex_: news came, or the notifier is ending
    std::condition_variable told_;  // with mutex_: a batch is over
    std::map<Key, int64_t> waiting_ GUARDED_BY(mutex_);
    uint64_t taken_ GUARDED_BY(mutex_) = 0;     // batches the thread has taken
    uint64_t finished_ GUARDED_BY(mutex_) = 0;  // of them, those sent or failed
    bool ending_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // connects when the first news come
};

}  // namespace server
