// server_visibility: how long a change answered by one velmora-server instance takes to
// show in a poll on another instance of the same PostgreSQL database, and how much memory
// each instance holds.
//
//   server_visibility [--db URI] [--rounds 300]
//
// Without --db it starts a private cluster of its own (scripts/pg-cluster.sh, fsync on)
// and removes it afterwards. Each round: a player joins a room through instance B; from
// the moment B has answered, the host polls the room on instance A until the new player
// is there; then the same for leaving.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/Shell.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

using support::FreePort;

// Launches one server on loopback at the given port. Both instances are given the same db, which
// is how a change made through one can reach the other.
support::ChildProcess Start(const std::string& db, int port) {
    support::Spawn spawn;
    spawn.argv = {VELMORA_BIN_DIR "/velmora-server",
                  "--listen",
                  "127.0.0.1:" + std::to_string(port),
                  "--db",
                  db,
                  "--quiet",
                  "--signups-per-hour",
                  "0"};
    return support::ChildProcess(spawn);
}

// Scans the process's status file under /proc, so the process must still be running. atol starts
// after the six characters of the tag, skips the blanks and stops before the unit: "VmRSS:   51200
// kB" gives 51200. If the file or the line is missing the result is 0.
long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// What `command` printed on stdout (its stderr goes to this program's own).
std::string Run(const std::string& command) {
    // stderr stays out of the result, and the trailing newlines are trimmed below, because main
    // uses the start script's output as the database URI.
    std::string text =
        support::Shell(command, {.limit = std::chrono::seconds(120), .stderrToo = false}).output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Takes v by value, so sorting leaves the caller's order alone. The index is p times the count,
// rounded down: 600 delays give index 300 for p = 0.5, while p = 1.0 gives 600, which the clamp
// brings back to 599, the largest value.
double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Client {
    explicit Client(int port) : http("127.0.0.1", port) {
        http.set_keep_alive(true);
        http.set_read_timeout(10);
    }
    // A transport failure or a status other than 200 gives a null json; a body that does not parse
    // gives a discarded one, since exceptions are turned off. Neither is an object, so is_object()
    // tells a usable answer from both. The body is ignored for GET.
    json Call(const std::string& method, const std::string& path, const json& body,
              const std::string& token) {
        httplib::Headers h;
        if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
        auto r = method == "GET" ? http.Get(path, h) : http.Post(path, h, body.dump(), "application/json");
        if (!r || r->status != 200) return nullptr;
        return json::parse(r->body, nullptr, false);
    }
    httplib::Client http;
};

}  // namespace

int main(int argc, char** argv) {
    std::string db;
    // --rounds is held within 1 to 100000; text that is not a number reads as 0 in atoi and so
    // becomes one round.
    int rounds = 300;
    for (int i = 1; i < argc; ++i) {
        std::string k = argv[i];
        if (k == "--db" && i + 1 < argc)
            db = argv[++i];
        else if (k == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::min(100000, std::atoi(argv[++i])));
        else {
            std::fputs("server_visibility [--db URI] [--rounds N]\n", stderr);
            return k == "--help" ? 0 : 2;
        }
    }
    // Writing to a connection the server has closed must come back as an error, not end this
    // program before it has stopped its servers and cluster.
    signal(SIGPIPE, SIG_IGN);
    std::string cluster;
    if (db.empty()) {
        // The process id in the path keeps runs at the same time apart. A non-empty cluster also
        // marks the database as started here, to be stopped at the end.
        cluster = "/tmp/velmora-visibility-" + std::to_string(getpid());
        db = Run("bash " VELMORA_SOURCE_DIR "/scripts/pg-cluster.sh start " + cluster);
        if (db.empty()) return 1;
    }
    int portA = FreePort(), portB = FreePort();
    support::ChildProcess a = Start(db, portA), b = Start(db, portB);
    Client onA(portA), onB(portB);
    auto until = Clock::now() + std::chrono::seconds(15);
    // Any HTTP answer counts as ready, whatever its status; only a failed connection or read keeps
    // the loop going. The 15 seconds are shared by both servers. When they run out the program
    // goes on, and the guest sign-ups decide whether any round is run.
    while ((!onA.http.Get("/api/me") || !onB.http.Get("/api/me")) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::vector<double> delays;
    int lost = 0;
    json host = onA.Call("POST", "/api/auth/guest", {{"name", "host"}}, "");
    json guest = onB.Call("POST", "/api/auth/guest", {{"name", "guest"}}, "");
    if (host.is_object() && guest.is_object()) {
        std::string hostToken = host["token"], guestToken = guest["token"];
        json room = onA.Call("POST", "/api/rooms", {{"mode", "quick"}, {"fee", 0}, {"public", false}},
                             hostToken)["room"];
        std::string id = room["id"];
        for (int r = 0; r < rounds; ++r) {
            // The player count the host should see: 2 after the guest joins, 1 after it leaves.
            // Each round ends with the host alone, as the next one needs.
            for (size_t wanted : {size_t{2}, size_t{1}}) {
                json done = wanted == 2
                                ? onB.Call("POST", "/api/join",
                                           {{"roomId", id}, {"password", room["password"]}}, guestToken)
                                : onB.Call("POST", "/api/rooms/" + id + "/leave", json::object(), guestToken);
                // Taken after B has answered, so B's own handling of the request is not part of
                // the delay.
                auto t0 = Clock::now();
                // A refused change has nothing to wait for: it adds to lost but leaves no delay.
                if (!done.is_object()) {
                    ++lost;
                    continue;
                }
                bool seen = false;
                // Polls back to back without sleeping, so the delay is measured to within about
                // one request's round trip. The limit is checked between polls only.
                while (!seen && Clock::now() - t0 < std::chrono::seconds(2)) {
                    json polled = onA.Call("GET", "/api/rooms/" + id, nullptr, hostToken);
                    seen = polled.is_object() && polled["room"]["players"].size() == wanted;
                }
                // A change that timed out still enters delays, with its 2000 ms or more, and so
                // raises the upper percentiles.
                if (!seen) ++lost;
                delays.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
        }
    }
    std::printf(
        "cross-instance visibility: %zu changes  p50 %.2f ms  p99 %.2f ms  max %.2f ms  not seen in 2 s: "
        "%d\n",
        delays.size(), Percentile(delays, 0.5), Percentile(delays, 0.99), Percentile(delays, 1.0), lost);
    // Must come before the servers are stopped, while their /proc entries still exist.
    std::printf("memory: instance A %ld kB, instance B %ld kB (VmRSS)\n", RssKb(a.Pid()), RssKb(b.Pid()));
    for (support::ChildProcess* p : {&a, &b}) p->Stop(SIGTERM, std::chrono::seconds(30));
    // Runs after both servers have been stopped, so the database does not go away under them. One
    // passed with --db is left running.
    if (!cluster.empty()) Run("bash " VELMORA_SOURCE_DIR "/scripts/pg-cluster.sh stop " + cluster);
    return 0;
}
