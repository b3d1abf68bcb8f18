#include "server/storage/pg/PgNotifier.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>

#include "server/storage/pg/PgConnection.h"
#include "server/storage/pg/PgPipeline.h"

namespace server {

namespace {

// A notification's payload must stay under 8000 bytes.
constexpr size_t kPayloadBytes = 7000;

const PgStatement kStatements[] = {
    {"begin", "BEGIN"},
    {"commit", "COMMIT"},
    {"rollback", "ROLLBACK"},
    {"notify", "SELECT pg_notify('velmora', $1)"},
};

// The three kinds of news, one letter each.
char KindLetter(Changed::Kind kind) {
    switch (kind) {
        case Changed::Kind::Account:
            return 'a';
        case Changed::Kind::Room:
            return 'r';
        case Changed::Kind::Session:
            return 's';
    }
    return 'r';
}

}  // namespace

std::vector<std::string> NewsPayloads(const std::string& instance, const std::vector<Changed>& changes) {
    std::vector<std::string> out;
    std::string payload;
    for (const Changed& c : changes) {
        std::string item = " " + std::string(1, KindLetter(c.kind)) + c.id + ":" + std::to_string(c.version);
        if (!payload.empty() && payload.size() + item.size() + instance.size() > kPayloadBytes) {
            out.push_back(instance + payload);
            payload.clear();
        }
        payload += item;
    }
    if (!payload.empty()) out.push_back(instance + payload);
    return out;
}

void ReadNews(const std::string& payload, const std::string& self, std::vector<Changed>& out) {
    size_t space = payload.find(' ');
    if (space == std::string::npos || payload.compare(0, space, self) == 0) return;
    size_t at = space + 1;
    while (at < payload.size()) {
        size_t end = payload.find(' ', at);
        if (end == std::string::npos) end = payload.size();
        std::string item = payload.substr(at, end - at);
        at = end + 1;
        size_t colon = item.rfind(':');
        if (item.size() < 3 || colon == std::string::npos || colon < 2) continue;
        Changed c;
        c.kind = item[0] == 'a'   ? Changed::Kind::Account
                 : item[0] == 's' ? Changed::Kind::Session
                                  : Changed::Kind::Room;
        c.id = item.substr(1, colon - 1);
        c.version = std::strtoll(item.c_str() + colon + 1, nullptr, 10);
        out.push_back(std::move(c));
    }
}

PgNotifier::PgNotifier(std::string uri, std::string instance, int timeoutMs)
    : uri_(std::move(uri)), instance_(std::move(instance)), timeoutMs_(timeoutMs) {
    thread_ = std::thread([this] { Loop(); });
}

PgNotifier::~PgNotifier() {
    {
        MutexLock lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PgNotifier::Tell(const std::vector<Changed>& changes) {
    if (changes.empty()) return;
    MutexLock lock(mutex_);
    for (const Changed& c : changes) {
        auto [at, fresh] = waiting_.try_emplace(Key{c.kind, c.id}, c.version);
        if (!fresh && c.version > at->second) at->second = c.version;
        if (fresh && waiting_.size() > kMaxWaiting) waiting_.erase(at);
    }
    // These go with the next batch the thread takes.
    const uint64_t batch = taken_ + 1;
    wake_.notify_one();
    // Each exchange of the thread is bounded by the timeout: its connection's making, then
    // the batch before this one and this one's.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * timeoutMs_ + 1000);
    while (finished_ < batch && !ending_)
        if (!lock.WaitUntil(told_, until)) break;
}

void PgNotifier::Loop() {
    pthread_setname_np(pthread_self(), "pg-notifier");
    PgConnection conn(uri_, kStatements, timeoutMs_);
    // Whatever happens to a batch, its tellers are let go once it is over.
    auto over = [&] {
        {
            MutexLock lock(mutex_);
            ++finished_;
        }
        told_.notify_all();
    };
    for (;;) {
        std::vector<Changed> batch;
        {
            // Waits as long as there is no news.
            MutexLock lock(mutex_);
            while (!ending_ && waiting_.empty()) lock.Wait(wake_);
            if (waiting_.empty()) return;
            batch.reserve(waiting_.size());
            for (auto& [key, version] : waiting_) batch.push_back(Changed{key.first, key.second, version});
            waiting_.clear();
            ++taken_;
        }
        // A connection that cannot be made (again) drops these news; the next try waits for
        // the next news, and fails at once shortly after a failure (PgConnection::Connect).
        if (!conn.Connected()) {
            // Nothing of a transaction that only notifies needs to wait for the disk.
            StoreStatus connected = conn.Connect();
            if (connected)
                if (auto set = conn.Exec("SET synchronous_commit = off"); !set) connected = set.Error();
            if (!connected) {
                over();
                continue;
            }
        }
        // One notification is a transaction of its own; more are told in one.
        std::vector<PgCall> calls;
        for (std::string& payload : NewsPayloads(instance_, batch))
            calls.push_back(PgCall{"notify", {std::move(payload)}});
        if (calls.size() > 1) {
            calls.insert(calls.begin(), PgCall{"begin", {}});
            calls.push_back(PgCall{"commit", {}});
        }
        if (auto told = RunPipeline(conn, calls); !told && conn.Connected() && calls.size() > 1) {
            // Failed on the way: ended here, so that the next news begin afresh.
            [[maybe_unused]] auto undone = conn.Run("rollback", {});
        }
        over();
    }
}

}  // namespace server
