#include "server/boot/GameServer.h"

#include "server/api/Api.h"
#include "server/api/Health.h"
#include "server/boot/MetricsPage.h"
#include "server/boot/OpenStore.h"
#include "server/boot/WebRoutes.h"
#include "server/core/Clock.h"
#include "server/http/AccessLog.h"
#include "server/http/HttpFront.h"
#include "server/http/StaticFiles.h"
#include "server/model/Follower.h"
#include "server/model/Loader.h"
#include "server/service/Accounts.h"
#include "server/service/Readiness.h"
#include "server/service/Rooms.h"
#include "server/service/Ticker.h"
#include "server/service/Writer.h"
#include "server/storage/Store.h"

namespace server {
namespace {

// The model from the database: games go on with fresh deadlines, the expired sessions go.
Result<Done, StartError> Load(ServerParts& p) {
    int64_t now = NowMs();
    auto loaded = LoadModel(p.state, *p.store, now, p.accounts->IdleLimitMs(), now - Rooms::kKeepEndedMs);
    if (!loaded) return StartError{"cannot read " + p.serving.database + ": " + loaded.Error().message};
    Change change(p.state, *p.store, now);
    for (const auto& hash : loaded.Value().expiredSessions)
        change.DropSession(hash, now - p.accounts->IdleLimitMs());
    p.rooms->Restore(change, loaded.Value().lostGames);
    if (StoreStatus saved = change.Commit(); !saved)
        return StartError{"cannot write " + p.serving.database + ": " + saved.Error().message};
    return Done{};
}

}  // namespace

ServerParts::ServerParts(Options o) : options(std::move(o)) {}

ServerParts::~ServerParts() {
    StopParts(*this);
}

Result<Serving, StartError> StartParts(ServerParts& p) {
    const Options& o = p.options;
    // 1. The database: a SQLite file, created with its folder on first start, or
    //    PostgreSQL shared with other instances, whose news are followed from before the
    //    load on, so that nothing committed meanwhile is missed.
    auto store =
        OpenStore(o.db.empty() ? DefaultDbPath() : o.db,
                  StoreSettings{static_cast<uint64_t>(o.lowDiskMib) << 20, o.dbTimeoutSeconds * 1000});
    if (!store) return StartError{store.Error().message};
    p.store = std::move(store.Value());
    p.serving.database = p.store->Address();
    p.accounts = std::make_unique<Accounts>(p.state, Accounts::Config{o.signupsPerHour, o.sessionIdleDays});
    p.rooms = std::make_unique<Rooms>(
        p.state, *p.store,
        Rooms::Config{o.game, o.matchWaitSeconds, o.quickTurns, o.classicTurns, o.roomsPerMinute});
    if (p.store->Shared()) {
        p.follower = std::make_unique<Follower>(p.state, *p.store, Rooms::kKeepEndedMs);
        if (StoreStatus following = p.follower->Start(); !following)
            return StartError{"cannot follow " + p.serving.database + ": " + following.Error().message};
    }
    if (auto loaded = Load(p); !loaded) return loaded.Error();
    auto lanes = OpenLanes(*p.store, o.dbConnections);
    if (!lanes) return StartError{"cannot open " + p.serving.database + ": " + lanes.Error().message};
    p.lanes = std::move(lanes.Value());
    p.writer =
        std::make_unique<Writer>(p.state, *p.store, p.lanes ? p.lanes->Stores() : std::vector<Store*>{});
    p.ticker = std::make_unique<Ticker>(p.state, *p.store, *p.accounts, *p.rooms);

    // 2. The HTTP front: the web client at every path outside /api, when there is one,
    //    and the API.
    std::string webFolder = o.web.empty() ? DefaultWebFolder() : o.web;
    if (o.serveWeb && !webFolder.empty()) {
        auto files = StaticFiles::Open(webFolder);
        if (!files) return StartError{files.Error().message};
        p.web = std::move(files.Value());
        p.serving.webFolder = p.web->Root();
    }
    p.api =
        std::make_unique<Api>(Api::Services{*p.writer, p.state, *p.store, *p.accounts, p.wallet, *p.rooms},
                              Api::Config{o.trustedProxies, o.quiet});
    p.readiness = std::make_unique<Readiness>(*p.store, *p.writer, Readiness::Config{});
    if (!o.accessLog.empty()) {
        auto log = AccessLog::Open(o.accessLog);
        if (!log) return StartError{log.Error().message};
        p.accessLog = std::move(log.Value());
    }
    HttpFront::Config front;
    front.routes = Api::Routes();
    front.accessLog = p.accessLog;
    front.workers = o.threads;
    front.keepAliveMs = o.keepAliveSeconds * 1000;
    front.headerTimeoutMs = front.bodyTimeoutMs = o.requestSeconds * 1000;
    front.limits.maxBodyBytes = kMaxBodyBytes;
    front.maxConnectionsPerAddress = static_cast<size_t>(o.connectionsPerAddress);
    front.maxUnfinishedBytes = o.unfinishedRequestBytes;
    HttpFront::Handlers handlers;
    handlers.serve = [&p](const Request& req, HttpFront::Deferral& deferral) -> std::optional<Response> {
        if (std::optional<Response> health = ServeHealth(req, *p.readiness)) return health;
        if (p.web)
            if (std::optional<Response> file = ServeWeb(*p.web, req)) return file;
        return p.api->Serve(req, deferral);
    };
    handlers.refuse = &Api::Refusal;
    handlers.mayDefer = [&p](const Request& req) { return p.api->MayWait(req); };
    handlers.route = [web = p.web != nullptr](const Request& req) { return Api::RouteOf(req.path, web); };
    handlers.client = [&p](const Request& req) { return p.api->Source(req); };
    p.front = std::make_unique<HttpFront>(front, std::move(handlers));
    Result<int> listening = o.listenFd >= 0 ? p.front->Adopt(o.listenFd) : p.front->Listen(o.host, o.port);
    if (!listening) return StartError{listening.Error().message};
    p.serving.port = listening.Value();
    // The metrics address: the page alone, one worker, a few connections (a scraper or two).
    if (!o.metricsHost.empty() || o.metricsFd >= 0) {
        HttpFront::Config metrics;
        metrics.workers = 1;
        metrics.maxConnections = 64;
        metrics.keepAliveMs = front.keepAliveMs;
        metrics.headerTimeoutMs = metrics.bodyTimeoutMs = front.headerTimeoutMs;
        metrics.limits.maxBodyBytes = 1024;
        HttpFront::Handlers serve;
        serve.serve = [&p](const Request& req, HttpFront::Deferral&) -> std::optional<Response> {
            return ServeMetrics(p, req);
        };
        serve.refuse = [](int status) { return PlainAnswer(status, "refused\n"); };
        p.metricsFront = std::make_unique<HttpFront>(metrics, std::move(serve));
        Result<int> bound = o.metricsFd >= 0 ? p.metricsFront->Adopt(o.metricsFd)
                                             : p.metricsFront->Listen(o.metricsHost, o.metricsPort);
        if (!bound) return StartError{"metrics address: " + bound.Error().message};
        p.serving.metricsPort = bound.Value();
    }

    // 3. The threads: the store's own (SQLite copies its write-ahead log back on one), the
    //    writer's, which applies every change and lets time pass, and the front's.
    if (StoreStatus background = p.store->StartBackground(o.quiet); !background) {
        StopParts(p);
        return StartError{background.Error().message};
    }
    p.writer->Start([ticker = p.ticker.get()] { return ticker->Pass(); });
    // Connections made before this waited in the listener's backlog.
    p.front->Start();
    if (p.metricsFront) p.metricsFront->Start();
    return p.serving;
}

void StopParts(ServerParts& p) {
    // 1. No more requests: the front stops, and the answers still due go out while the
    //    writer still serves them. The changes queued are made all the same; the handlers
    //    stay until then.
    if (p.metricsFront) p.metricsFront->Stop();
    p.metricsFront.reset();
    if (p.front) p.front->Stop();
    p.front.reset();
    p.readiness.reset();
    p.web.reset();
    // 2. Then the writer, the follower and the store (with its own threads).
    if (p.writer) p.writer->Stop();
    // The follower serves requests too (it reads the sessions the cache missed): it stops
    // before the handlers go.
    if (p.follower) p.follower->Stop();
    p.api.reset();
    p.ticker.reset();
    p.writer.reset();
    p.follower.reset();
    p.rooms.reset();
    p.accounts.reset();
    p.lanes.reset();
    if (p.store && p.store->Lost()) p.storeLost = true;
    p.store.reset();
}

GameServer::GameServer(Options options) : parts_(std::make_unique<ServerParts>(std::move(options))) {}

GameServer::~GameServer() {
    Stop();
}

Result<Serving, StartError> GameServer::Start() {
    return StartParts(*parts_);
}

GameServer::Ended GameServer::Stop() {
    StopParts(*parts_);
    return parts_->storeLost ? Ended::StoreLost : Ended::Clean;
}

bool GameServer::ReopenAccessLog(std::string& why) {
    if (!parts_->accessLog) return true;
    Status reopened = parts_->accessLog->Reopen();
    if (!reopened) why = reopened.Error().message;
    return reopened.Ok();
}

}  // namespace server
