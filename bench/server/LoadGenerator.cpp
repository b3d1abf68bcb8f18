// server_load: thousands of signed-in players in rooms of four, polling their room and
// acting on their turn, against a velmora-server pinned to its own cores.
//
//   server_load [--players 2000] [--rooms 500] [--server-cpus 0,1] [--paced-seconds 8]
//               [--rate 20000] [--rate-seconds 15] [--threads 4] [--connect 127.0.0.1:PORT]
//               [--act-ms 1500] [--db postgresql://…] [--players-per-connection 1]
//               [--action-rate 0]
//
// Two runs: "paced" polls each room every 1.5 s as the client does; "rate" polls so
// often that all players together send --rate polls a second (open loop: latency counts
// from when a poll was due, so a slow server cannot hide its queue). Players act on their
// turn at most once per --act-ms each (0: acting on each action's answer at once, the most
// actions the server can take). Each run also tells how large the database's
// write-ahead log grew. With --players-per-connection N, N players take turns on each
// connection, as behind a proxy that pools its upstream connections: a process may hold
// only so many descriptors (`ulimit -n`), and so may the server. With --action-rate R the
// rooms act in turn, R actions a second in all, on a fixed schedule (open loop, as the
// polls): latency counts from when an action was due, and an action due while its room's
// last one is still out is counted late.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Connections.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempFolder.h"

namespace {

using json = nlohmann::json;

struct Args {
    int players = 2000;
    int rooms = 500;
    std::string serverCpus = "0,1";
    std::string server = VELMORA_BIN_DIR "/velmora-server";
    std::string connect;  // host:port of a running server instead of starting one
    double pacedSeconds = 8;
    double rate = 20000;
    double rateSeconds = 15;
    int threads = 4;
    int port = 0;
    bool act = true;
    std::string dbDir = "/tmp";  // where the temporary database goes
    std::string db;              // a database to use instead (a PostgreSQL URI)
    int serverThreads = 0;       // the server's --threads; 0 for its default
    double actMs = 1500;         // a player acts at most this often
    int share = 1;               // players per connection
    double actionRate = 0;       // actions a second on a fixed schedule; 0: players act on their turns
};

int64_t FileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The largest size a file reaches while it is watched.
class SizeWatch {
  public:
    explicit SizeWatch(std::string path) : path_(std::move(path)) {
        if (path_.empty()) return;
        thread_ = std::thread([this] {
            while (!stop_) {
                largest_ = std::max(largest_.load(), FileBytes(path_));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // Answers the largest size seen.
    int64_t Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return largest_;
    }
    ~SizeWatch() { Stop(); }

  private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> largest_{0};
    std::thread thread_;
};

std::vector<int> Cpus(const std::string& list) {
    std::vector<int> out;
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(std::atoi(item.c_str()));
    return out;
}

using support::FreePort;

// The server pinned to its cores.
support::ChildProcess StartServer(const Args& a, const std::string& db) {
    support::Spawn spawn;
    spawn.argv = {a.server,
                  "--listen",
                  "127.0.0.1:" + std::to_string(a.port),
                  "--db",
                  db,
                  "--quiet",
                  "--turn-seconds",
                  "60",
                  "--classic-turns",
                  "1000",
                  "--signups-per-hour",
                  "0",
                  "--connections-per-address",
                  "0"};
    if (a.serverThreads > 0)
        spawn.argv.insert(spawn.argv.end(), {"--threads", std::to_string(a.serverThreads)});
    spawn.cpus = Cpus(a.serverCpus);
    support::ChildProcess server(spawn);
    if (!server.Started()) std::fprintf(stderr, "%s\n", server.Error().c_str());
    return server;
}

// "VmRSS" and "Threads" of a process, from /proc.
std::pair<long, long> Rss(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long rssKb = 0, threads = 0;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) threads = std::atol(line.c_str() + 8);
    }
    return {rssKb, threads};
}

// CPU seconds the process has used, from /proc.
double CpuSeconds(pid_t pid) {
    if (!pid) return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::stringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<uint32_t>& v, double p) {
    if (v.empty()) return 0;
    size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k] / 1000.0;
}

// Runs `jobs` over a few blocking clients.
void Parallel(int count, int threads, const std::function<void(httplib::Client&, int)>& job, const Args& a) {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            httplib::Client client("127.0.0.1", a.port);
            client.set_read_timeout(30);
            for (int i; (i = next++) < count;) job(client, i);
        });
    for (auto& w : workers) w.join();
}

void Report(const char* name, load::Figures& f, double seconds, size_t players, double cores) {
    std::printf(
        "%-6s server %.2f cores  %zu players  %8.0f polls/s  p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms | "
        "%6.0f actions/s  p50 %6.2f ms  p99 %6.2f ms"
        "  refused %llu  failures %llu  late %llu/%llu  reconnects %llu  %5.1f MB/s\n",
        name, cores, players, f.polls / seconds, Percentile(f.pollMicros, 0.50),
        Percentile(f.pollMicros, 0.99), Percentile(f.pollMicros, 1.0), f.actions / seconds,
        Percentile(f.actionMicros, 0.50), Percentile(f.actionMicros, 0.99),
        static_cast<unsigned long long>(f.refused), static_cast<unsigned long long>(f.failures),
        static_cast<unsigned long long>(f.latePolls), static_cast<unsigned long long>(f.lateActions),
        static_cast<unsigned long long>(f.reconnects), f.bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        auto v = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (k == "--players")
            a.players = std::atoi(v().c_str());
        else if (k == "--rooms")
            a.rooms = std::atoi(v().c_str());
        else if (k == "--server-cpus")
            a.serverCpus = v();
        else if (k == "--server")
            a.server = v();
        else if (k == "--connect")
            a.connect = v();
        else if (k == "--paced-seconds")
            a.pacedSeconds = std::atof(v().c_str());
        else if (k == "--rate")
            a.rate = std::atof(v().c_str());
        else if (k == "--rate-seconds")
            a.rateSeconds = std::atof(v().c_str());
        else if (k == "--threads")
            a.threads = std::atoi(v().c_str());
        else if (k == "--no-act")
            a.act = false;
        else if (k == "--db-dir")
            a.dbDir = v();
        else if (k == "--db")
            a.db = v();
        else if (k == "--server-threads")
            a.serverThreads = std::atoi(v().c_str());
        else if (k == "--act-ms")
            a.actMs = std::atof(v().c_str());
        else if (k == "--players-per-connection")
            a.share = std::atoi(v().c_str());
        else if (k == "--action-rate")
            a.actionRate = std::atof(v().c_str());
        else {
            std::fputs(
                "server_load [--players N] [--rooms N] [--server-cpus 0,1] [--server PATH] [--connect "
                "HOST:PORT]\n"
                "            [--paced-seconds S] [--rate POLLS_PER_S] [--rate-seconds S] [--threads N] "
                "[--no-act] [--db-dir DIR] [--db URI] [--server-threads N] [--act-ms MS]\n"
                "            [--players-per-connection N] [--action-rate ACTIONS_PER_S]\n",
                stderr);
            return k == "--help" ? 0 : 2;
        }
    }
    if (a.players < a.rooms * 2 || a.players > a.rooms * 4) {
        std::fputs("players must be 2 to 4 per room\n", stderr);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);

    // 1. The server: started pinned to its cores, with a fresh database; the load
    //    generator keeps off those cores.
    support::ChildProcess server;
    std::optional<support::TempFolder> dir;
    if (a.connect.empty()) {
        dir.emplace("velmora-load", a.dbDir);
        if (!dir->Ok()) return 1;
        a.port = FreePort();
        server = StartServer(a, a.db.empty() ? dir->File("server.db") : a.db);
        if (!server.Started()) return 1;
        cpu_set_t mine;
        CPU_ZERO(&mine);
        std::vector<int> serverCpus = Cpus(a.serverCpus);
        int n = static_cast<int>(std::thread::hardware_concurrency());
        for (int cpu = 0; cpu < n; ++cpu)
            if (std::find(serverCpus.begin(), serverCpus.end(), cpu) == serverCpus.end()) CPU_SET(cpu, &mine);
        if (CPU_COUNT(&mine) > 0) sched_setaffinity(0, sizeof mine, &mine);
    } else {
        a.port = std::atoi(a.connect.substr(a.connect.rfind(':') + 1).c_str());
    }
    const pid_t pid = server.Started() ? server.Pid() : 0;
    httplib::Client probe("127.0.0.1", a.port);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = static_cast<bool>(probe.Get("/api/me"));
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!up) {
        std::fputs("the server did not come up\n", stderr);
        return 1;
    }
    auto [rssStart, threadsStart] = pid ? Rss(pid) : std::pair<long, long>{0, 0};

    // 2. Players and rooms: sign-ups, private rooms of four, started.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<load::Player> players(static_cast<size_t>(a.players));
    Parallel(
        a.players, 16,
        [&](httplib::Client& c, int i) {
            auto r =
                c.Post("/api/auth/guest", json{{"name", "p" + std::to_string(i)}}.dump(), "application/json");
            if (r && r->status == 200) players[static_cast<size_t>(i)].token = json::parse(r->body)["token"];
        },
        a);
    auto [rssPlayers, threadsPlayers] = pid ? Rss(pid) : std::pair<long, long>{0, 0};
    int perRoom = a.players / a.rooms;
    std::atomic<int> setupErrors{0};
    Parallel(
        a.rooms, 16,
        [&](httplib::Client& c, int room) {
            auto auth = [&](int p) {
                return httplib::Headers{{"Authorization", "Bearer " + players[static_cast<size_t>(p)].token}};
            };
            int first = room * perRoom;
            int seats = room == a.rooms - 1 ? a.players - first : perRoom;
            auto made = c.Post("/api/rooms", auth(first), R"({"mode":"classic","fee":0,"public":false})",
                               "application/json");
            if (!made || made->status != 200) {
                ++setupErrors;
                return;
            }
            json r = json::parse(made->body)["room"];
            std::string id = r["id"], password = r["password"];
            for (int s = 1; s < seats; ++s) {
                auto j = c.Post("/api/join", auth(first + s),
                                json{{"roomId", id}, {"password", password}}.dump(), "application/json");
                if (!j || j->status != 200) ++setupErrors;
            }
            auto started = c.Post("/api/rooms/" + id + "/start", auth(first), "{}", "application/json");
            if (!started || started->status != 200) {
                ++setupErrors;
                return;
            }
            json players0 = json::parse(started->body)["room"]["players"];
            for (int s = 0; s < seats; ++s) {
                load::Player& p = players[static_cast<size_t>(first + s)];
                p.roomId = id;
                for (size_t k = 0; k < players0.size(); ++k)
                    if (players0[k]["name"] == "p" + std::to_string(first + s)) p.seat = static_cast<int>(k);
            }
        },
        a);
    double setupSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto [rssRooms, threadsRooms] = pid ? Rss(pid) : std::pair<long, long>{0, 0};
    std::printf("setup: %d players, %d rooms in %.1f s (%d errors)\n", a.players, a.rooms, setupSeconds,
                setupErrors.load());

    // 3. The runs.
    load::RunSettings s;
    s.port = a.port;
    s.threads = a.threads;
    s.act = a.act;
    s.actIntervalMs = a.actMs;
    s.playersPerConnection = a.share;
    s.actionsPerSecond = a.actionRate;
    std::string wal = pid ? dir->File("server.db-wal") : std::string();
    auto logReport = [&](int64_t largest) {
        if (pid)
            std::printf("       write-ahead log: largest %.1f MB, now %.1f MB; database %.1f MB\n",
                        largest / 1e6, FileBytes(wal) / 1e6, FileBytes(dir->File("server.db")) / 1e6);
    };
    if (a.pacedSeconds > 0) {
        s.pollIntervalMs = 1500;
        s.seconds = a.pacedSeconds;
        double cpu = CpuSeconds(pid);
        SizeWatch watch(wal);
        load::Figures f = load::Run(players, s);
        Report("paced", f, s.seconds, players.size(), (CpuSeconds(pid) - cpu) / s.seconds);
        logReport(watch.Stop());
    }
    if (a.rateSeconds > 0 && a.rate > 0) {
        s.pollIntervalMs = 1000.0 * a.players / a.rate;
        s.seconds = a.rateSeconds;
        double cpu = CpuSeconds(pid);
        SizeWatch watch(wal);
        load::Figures f = load::Run(players, s);
        Report("rate", f, s.seconds, players.size(), (CpuSeconds(pid) - cpu) / s.seconds);
        logReport(watch.Stop());
    }
    if (pid) {
        auto [rssEnd, threadsEnd] = Rss(pid);
        std::printf(
            "server memory: start %ld KiB; after sign-ups %ld KiB; after %d rooms started %ld KiB "
            "(%.1f KiB a room with its players' games); after the runs %ld KiB with %ld threads\n",
            rssStart, rssPlayers, a.rooms, rssRooms, double(rssRooms - rssPlayers) / a.rooms, rssEnd,
            threadsEnd);
        server.Stop(SIGTERM, std::chrono::seconds(30));
    }
    return 0;
}
