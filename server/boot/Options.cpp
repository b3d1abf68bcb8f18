/*
 * Turns the command line into an Options. ParseArgs walks the arguments once from left to right
 * and writes each accepted value straight into the caller's object, whose defaults stay for
 * whatever is not named. ReadInt and ReadListen check a text in full before they write, so a
 * refused value leaves its own field as it was, though the options before it have already taken
 * effect. Addresses, paths and switches have a branch each, while the numbers in the table `ints`
 * share one loop. DefaultDbPath stands apart: ParseArgs leaves an unnamed db empty and does not
 * call it.
 */
#include "server/boot/Options.h"

#include "server/service/Limits.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace server {
namespace {

// The whole text must be the number: from_chars stops at the first character it cannot use, so
// "30s" ends early and is refused, as are an empty text, a leading plus or space, and a value too
// large for int. Both limits are inclusive, and `out` is written only on success.
bool ReadInt(std::string_view text, int low, int high, int& out) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return false;
    out = v;
    return true;
}

// Splits at the last colon, since an IPv6 host has colons of its own: [::1]:5080 gives [::1] and
// 5080, and the brackets then come off to leave ::1. A missing colon or an empty host, as in
// ":5080", is refused. The host is not resolved or checked further here.
bool ReadListen(std::string_view text, std::string& hostOut, int& portOut) {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int port = 0;
    if (!ReadInt(text.substr(colon + 1), 0, 65535, port)) return false;
    // Both outputs are set together, after the port has passed, so a refused address never leaves
    // a new host beside an old port.
    hostOut = std::string(host);
    portOut = port;
    return true;
}

}  // namespace

// The defaults in this text are written by hand, not taken from Options, so a default changed
// there has to be changed here as well.
std::string Usage() {
    return "Usage: velmora-server [options]\n"
           "  --listen HOST:PORT       address to serve (default 127.0.0.1:5080; port 0 picks a free one)\n"
           "  --listen-fd N            serve the listening socket inherited as descriptor N instead\n"
           "                           (from a supervisor or a test that holds the port)\n"
           "  --metrics-listen HOST:PORT  serve GET /metrics (Prometheus' text format) on this address\n"
           "                           only, never on the public one; keep it private (127.0.0.1)\n"
           "  --metrics-listen-fd N    the same on the listening socket inherited as descriptor N\n"
           "  --access-log FILE        a line per request (logfmt: time, method, route, status,\n"
           "                           duration, bytes, client) appended to FILE, or - for stderr;\n"
           "                           reopened on SIGUSR1, for log rotation\n"
           "  --db PATH                SQLite database (default $XDG_DATA_HOME/velmora/server.db,\n"
           "                           else ~/.local/share/velmora/server.db; created on first start)\n"
           "                           or a PostgreSQL URI (postgresql://...) shared by several instances\n"
           "  --db-timeout N           PostgreSQL: seconds that connecting, or one statement, may take\n"
           "                           before the change it belongs to is refused (503) and not kept\n"
           "                           (default 5)\n"
           "  --db-connections N       PostgreSQL: connections that make changes side by side (default\n"
           "                           two per core, 4 to 16); the instance opens three more\n"
           "  --low-disk-mib N         warn once when the SQLite database's file system has less than\n"
           "                           this free (default 256; 0 never); a full disk refuses changes\n"
           "                           with 503 until space is freed\n"
           "  --web DIR                the web client's files, served at / (default: the web build\n"
           "                           found from this executable, when there is one)\n"
           "  --no-web                 serve the API alone\n"
           "  --turn-seconds N         a player's turn (default 30)\n"
           "  --auction-seconds N      an auction, from its last bid (default 15)\n"
           "  --bot-delay-ms N         a computer player's thinking time per move (default 1200)\n"
           "  --match-wait-seconds N   a public lobby starts this long after its second player (default 20)\n"
           "  --quick-turns N          rounds of a quick game (default 40)\n"
           "  --classic-turns N        rounds of a classic game (default 200)\n"
           "  --start-cash N           credit each player starts a game with (default 1500)\n"
           "  --session-idle-days N    a session token unused this long expires (default 30)\n"
           "  --threads N              threads that read and answer requests (default: one per core)\n"
           "  --request-seconds N      a request's headers, and then its body, must arrive within this\n"
           "                           (default 10)\n"
           "  --keep-alive-seconds N   idle connections close after this (default 5)\n"
           "  --connections-per-address N\n"
           "                           connections one address may hold open (default 256; 0 no cap);\n"
           "                           behind a proxy the proxy is that address, so raise it there\n"
           "  --unfinished-requests-mib N\n"
           "                           memory that requests still arriving may hold, all together;\n"
           "                           past it the oldest of them are answered 503 (default 256)\n"
           "  --signups-per-hour N     guest sign-ups per source address an hour (default 20; 0 no limit)\n"
           "  --rooms-per-minute N     rooms a player may open a minute (default 6)\n"
           "  --trusted-proxy ADDR     a proxy in front (repeatable): its requests count as from the\n"
           "                           last address of its X-Forwarded-For\n"
           "  --backup FILE            copy the SQLite database of --db (a server may be running on it)\n"
           "                           into FILE, check the copy and exit; FILE may only be new or an\n"
           "                           earlier backup of the same database\n"
           "  --quiet                  no start-up line\n"
           "  --help                   this text\n"
           "\n"
           "Signals: SIGTERM, SIGINT and SIGHUP drain (no new requests; what is in flight is finished\n"
           "and committed) and exit 0; a second SIGTERM or SIGINT during the drain exits at once.\n"
           "SIGUSR1 reopens the access log (after logrotate moved it); SIGPIPE is ignored. Under\n"
           "systemd (Type=notify, $NOTIFY_SOCKET) it reports READY=1 once it serves and STOPPING=1\n"
           "when it drains. GET /healthz answers while the process serves, GET /readyz while the\n"
           "database answers and the writer keeps up (503 and the reason otherwise).\n";
}

// Returns at the first --help or error and leaves the arguments after it unread. An option given
// twice is read twice and the later value stands, except --trusted-proxy, which collects them.
// After Error, `o` may hold half a command line.
ParseOutcome ParseArgs(int argc, char** argv, Options& o, std::string& message) {
    struct IntFlag {
        const char* name;
        int* target;
        int low, high;
    };
    // -1 lies outside the accepted range, so after the loop it still means that the option was not
    // given.
    int unfinishedMib = -1;  // given in MiB, kept in bytes
    // A low limit of 0 is for options where 0 has a meaning of its own, such as no cap or no
    // delay. For --threads, --db-connections and the two round counts the limit is 1, so their 0,
    // which leaves the number to the server, can only come from omitting the option.
    const IntFlag ints[] = {
        {"--turn-seconds", &o.game.turnSeconds, 1, 86400},
        {"--auction-seconds", &o.game.auctionSeconds, 1, 86400},
        {"--bot-delay-ms", &o.game.botDelayMs, 0, 60000},
        {"--match-wait-seconds", &o.matchWaitSeconds, 0, 86400},
        {"--quick-turns", &o.quickTurns, 1, 10000},
        {"--classic-turns", &o.classicTurns, 1, 10000},
        {"--start-cash", &o.game.startCash, 1, 1000000},
        {"--session-idle-days", &o.sessionIdleDays, 1, 3650},
        {"--threads", &o.threads, 1, 1024},
        {"--db-connections", &o.dbConnections, 1, 256},
        {"--request-seconds", &o.requestSeconds, 1, 3600},
        {"--keep-alive-seconds", &o.keepAliveSeconds, 1, 3600},
        {"--low-disk-mib", &o.lowDiskMib, 0, 1 << 24},
        {"--connections-per-address", &o.connectionsPerAddress, 0, 1000000},
        {"--unfinished-requests-mib", &unfinishedMib, 1, 1 << 20},
        {"--signups-per-hour", &o.signupsPerHour, 0, 1000000},
        {"--rooms-per-minute", &o.roomsPerMinute, 1, 10000},
        {"--db-timeout", &o.dbTimeoutSeconds, 1, 600},
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool inlineValue = false;
        // Splits --name=value at the first equals sign, so the value may hold more of them:
        // --db=a=b.db gives the path a=b.db.
        if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        // Gives the option's value, from behind the equals sign or else from the following
        // argument. `i` is captured by reference, so taking the following argument also moves the
        // loop past it; a second call for the same option would swallow one more.
        auto next = [&](std::string_view& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            message = Usage();
            return ParseOutcome::Help;
        }
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg == "--no-web") {
            o.serveWeb = false;
            continue;
        }
        std::string_view v;
        if (arg == "--listen") {
            if (!next(v) || !ReadListen(v, o.host, o.port)) {
                message = "--listen needs HOST:PORT\n";
                return ParseOutcome::Error;
            }
            continue;
        }
        if (arg == "--listen-fd") {
            // The low limit of 0 keeps out -1, which stands for no inherited socket.
            if (!next(v) || !ReadInt(v, 0, 1 << 20, o.listenFd)) {
                message = "--listen-fd needs a descriptor number\n";
                return ParseOutcome::Error;
            }
            continue;
        }
        if (arg == "--metrics-listen") {
            if (!next(v) || !ReadListen(v, o.metricsHost, o.metricsPort)) {
                message = "--metrics-listen needs HOST:PORT\n";
                return ParseOutcome::Error;
            }
            continue;
        }
        if (arg == "--metrics-listen-fd") {
            if (!next(v) || !ReadInt(v, 0, 1 << 20, o.metricsFd)) {
                message = "--metrics-listen-fd needs a descriptor number\n";
                return ParseOutcome::Error;
            }
            continue;
        }
        if (arg == "--access-log") {
            // An empty name, as in "--access-log=", would read as no log at all, so it is refused
            // instead of quietly turning the log off.
            if (!next(v) || v.empty()) {
                message = "--access-log needs a file, or - for stderr\n";
                return ParseOutcome::Error;
            }
            o.accessLog = std::string(v);
            continue;
        }
        if (arg == "--db") {
            // An empty db stands for the default file, so an empty value is refused and does not
            // fall back to it unnoticed.
            if (!next(v) || v.empty()) {
                message = "--db needs a path\n";
                return ParseOutcome::Error;
            }
            o.db = std::string(v);
            continue;
        }
        if (arg == "--backup") {
            if (!next(v) || v.empty()) {
                message = "--backup needs a file\n";
                return ParseOutcome::Error;
            }
            o.backup = std::string(v);
            continue;
        }
        if (arg == "--trusted-proxy") {
            // A missing value and a text that CanonicalAddress answers with nothing end in the
            // same error. What is kept is the canonical form, not the text as typed.
            std::string address = next(v) ? CanonicalAddress(v) : std::string();
            if (address.empty()) {
                message = "--trusted-proxy needs an IPv4 or IPv6 address\n";
                return ParseOutcome::Error;
            }
            o.trustedProxies.push_back(std::move(address));
            continue;
        }
        if (arg == "--web") {
            if (!next(v) || v.empty()) {
                message = "--web needs a folder\n";
                return ParseOutcome::Error;
            }
            o.web = std::string(v);
            // Undoes an earlier --no-web, so the later of the two decides. After "--web DIR
            // --no-web" the folder stays in o.web, but serveWeb is false.
            o.serveWeb = true;
            continue;
        }
        bool known = false;
        // The loop runs on after a match, so names in the table must stay distinct: a second entry
        // of the same name would ask for a value again and take the next argument.
        for (const IntFlag& f : ints) {
            if (arg != f.name) continue;
            known = true;
            // The value goes through the pointer only when it is in range: "--turn-seconds 0"
            // leaves the field alone and reports the range 1 to 86400.
            if (!next(v) || !ReadInt(v, f.low, f.high, *f.target)) {
                message = std::string(f.name) + " needs a whole number from " + std::to_string(f.low) +
                          " to " + std::to_string(f.high) + "\n";
                return ParseOutcome::Error;
            }
        }
        if (!known) {
            // A stray word without dashes ends here too. For "--foo=3" the message names only
            // --foo, the value having been cut off above.
            message = "unknown option " + std::string(arg) + "\n" + Usage();
            return ParseOutcome::Error;
        }
    }
    // Widened before the shift, because the product can outgrow a 32-bit int: 4096 MiB is
    // 4294967296 bytes. When the option was not given, the default in Options stays.
    if (unfinishedMib > 0) o.unfinishedRequestBytes = static_cast<size_t>(unfinishedMib) << 20;
    return ParseOutcome::Run;
}

// Only puts the path together; no folder or file is created here.
std::string DefaultDbPath() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    // An unset, empty or relative XDG_DATA_HOME is passed over, as the XDG base directory
    // specification asks. A relative one would make the database depend on the folder the server
    // was started in.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // Without a usable HOME the path starts at the working directory:
        // ./.local/share/velmora/server.db.
        base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
    }
    return (base / "velmora" / "server.db").string();
}

}  // namespace server
