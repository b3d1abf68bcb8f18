#include "server/api/Api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "server/core/Clock.h"
#include "server/service/Limits.h"
#include "server/service/Names.h"
#include "server/service/Refusals.h"
#include "text/JsonDepth.h"
#include "text/JsonWriter.h"

namespace server {

namespace {

// How long a poll waits for news of a room that another instance changed to come in.
constexpr int kFreshWaitMs = 2000;

// Nesting deeper than this is refused before parsing: no request needs more than two levels.
constexpr int kMaxDepth = 16;

Result<json> ParseBody(const std::string& body) {
    if (body.size() > kMaxBodyBytes) return Fail(Refusal::BodyTooLarge);
    bool blank = true;
    for (char c : body) blank &= (c == ' ' || c == '\t' || c == '\r' || c == '\n');
    if (blank) return json::object();
    if (text::JsonTooDeep(body, kMaxDepth)) return Fail(Refusal::BadBody);
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Fail(Refusal::BadBody);
    return parsed;
}

// A text member, or nothing when missing or of another type.
const std::string* TextField(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// The refusals that the HTTP front makes itself, by their status.
Refusal FrontRefusal(int status) {
    switch (status) {
        case 408:
            return Refusal::RequestTimeout;
        case 431:
            return Refusal::HeaderTooLarge;
        case 501:
            return Refusal::UnknownMethod;
        case 503:
            return Refusal::FrontBusy;
        case 505:
            return Refusal::HttpVersion;
        case 413:
            return Refusal::BodyTooLarge;
        case 414:
            return Refusal::TargetTooLong;
        case 404:
            return Refusal::UnknownPath;
        case 405:
            return Refusal::WrongMethod;
        default:
            return status >= 500 ? Refusal::ServerError : Refusal::BadRequest;
    }
}

}  // namespace

// ---- counting: the routes' patterns and the refusals' kinds

namespace {

// Route numbers, in the order of Api::Routes.
enum : uint16_t {
    kRouteHealth,
    kRouteReady,
    kRouteSignUp,
    kRouteMe,
    kRouteDaily,
    kRouteWallet,
    kRouteSolo,
    kRouteMatch,
    kRouteRooms,
    kRouteJoin,
    kRouteRoom,
    kRouteRoomStart,
    kRouteRoomAction,
    kRouteRoomLeave,
    kRouteStatic,
    kRouteOther,
};

// What a refusal tells by its status; the kinds in the order of their labels.
const char* const kRefusalLabels[] = {"bad_input", "unauthorized", "forbidden",   "not_found",    "method",
                                      "conflict",  "rate_limited", "unavailable", "server_error", "other"};

size_t RefusalKind(int status) {
    switch (status) {
        case 400:
        case 413:
            return 0;
        case 401:
            return 1;
        case 403:
            return 2;
        case 404:
            return 3;
        case 405:
            return 4;
        case 409:
            return 5;
        case 429:
            return 6;
        case 503:
            return 7;
        default:
            return status >= 500 ? 8 : 9;
    }
}

}  // namespace

std::vector<std::string> Api::Routes() {
    return {"/healthz",
            "/readyz",
            "/api/auth/guest",
            "/api/me",
            "/api/daily",
            "/api/wallet",
            "/api/solo",
            "/api/match",
            "/api/rooms",
            "/api/join",
            "/api/rooms/{id}",
            "/api/rooms/{id}/start",
            "/api/rooms/{id}/action",
            "/api/rooms/{id}/leave",
            "static",
            "other"};
}

uint16_t Api::RouteOf(std::string_view path, bool web) {
    if (path == "/healthz") return kRouteHealth;
    if (path == "/readyz") return kRouteReady;
    if (path != "/api" && !path.starts_with("/api/")) return web ? kRouteStatic : kRouteOther;
    // As Find reads it, without its copies: this runs for every request.
    std::string_view rest = path.substr(std::min<size_t>(path.size(), 5));
    if (rest == "auth/guest") return kRouteSignUp;
    if (rest == "me") return kRouteMe;
    if (rest == "daily") return kRouteDaily;
    if (rest == "wallet") return kRouteWallet;
    if (rest == "solo") return kRouteSolo;
    if (rest == "match") return kRouteMatch;
    if (rest == "rooms") return kRouteRooms;
    if (rest == "join") return kRouteJoin;
    if (!rest.starts_with("rooms/")) return kRouteOther;
    rest.remove_prefix(6);
    size_t slash = rest.find('/');
    if (slash == 0) return kRouteOther;
    if (slash == std::string_view::npos) return kRouteRoom;
    std::string_view verb = rest.substr(slash + 1);
    if (verb == "start") return kRouteRoomStart;
    if (verb == "action") return kRouteRoomAction;
    if (verb == "leave") return kRouteRoomLeave;
    return kRouteOther;
}

void Api::WriteMetrics(MetricsText& page) const {
    page.Family("velmora_signups_total", "counter", "Guest accounts made.")
        .Sample("velmora_signups_total", static_cast<double>(signUps_.load(std::memory_order_relaxed)));
    page.Family("velmora_refusals_total", "counter", "Requests the API refused, by kind.");
    for (size_t i = 0; i < kRefusalKinds; ++i)
        page.Sample("velmora_refusals_total", {{"kind", kRefusalLabels[i]}},
                    static_cast<double>(refusals_[i].load(std::memory_order_relaxed)));
}

// ---- serving

std::optional<Response> Api::Serve(const Request& req, HttpFront::Deferral& deferral) {
    Call call{&deferral, ChooseCoding(req.Header("Accept-Encoding"))};
    Reply answer;
    try {
        answer = Handle(req, call);
    } catch (const std::exception&) {
        answer = Refuse(Fail(Refusal::ServerError));
    }
    if (!answer) return std::nullopt;
    return Respond(*answer, call.coding);
}

Response Api::Respond(const Answer& answer, Coding coding) {
    std::string body = Body(answer, coding);
    Response res;
    res.status = answer.status;
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("Vary", "Accept-Encoding");
    res.contentEncoding = CodingName(coding);
    res.body = std::make_shared<const std::string>(std::move(body));
    return res;
}

HttpFront::Later Api::Defer(Call& call, std::function<Answer()> make) {
    if (call.late) {
        call.late->make = std::move(make);
        return call.late->later;
    }
    return call.deferral->Defer([this, make = std::move(make), coding = call.coding] {
        Answer answer;
        try {
            answer = make();
        } catch (const std::exception&) {
            answer = Refuse(Fail(Refusal::ServerError));
        }
        return Respond(answer, coding);
    });
}

Api::Reply Api::Submit(Call& call, const std::string& key, Work work, Then then, const std::string& accountId,
                       std::string room, bool roomInMemo) {
    // Filled on the writer thread, read on the I/O worker once the handle is ready.
    struct Outcome {
        std::optional<Writer::Applied> applied;
        std::string memo;
    };
    auto outcome = std::make_shared<Outcome>();
    HttpFront::Later later = Defer(call, [this, outcome, then = std::move(then)] {
        const Writer::Applied& applied = *outcome->applied;
        return applied ? then(applied.Value(), outcome->memo) : Refuse(StorageRefusal(applied.Error()));
    });
    auto run = [outcome, work = std::move(work),
                idempotency = std::move(call.key)](Change& change) -> Status {
        outcome->memo.clear();
        if (!idempotency) return work(change, outcome->memo);
        // Made before: answered from what was kept, and nothing else is done.
        Result<std::optional<std::string>> kept = FindKeptMemo(change, *idempotency);
        if (!kept) return kept.Error();
        if (kept.Value()) {
            outcome->memo = std::move(*kept.Value());
            return Success();
        }
        Status done = work(change, outcome->memo);
        if (done) KeepMemo(change, *idempotency, outcome->memo);
        return done;
    };
    writer_.Submit(
        key, std::move(run),
        [this, outcome, later, accountId, room = std::move(room), roomInMemo](Writer::Applied applied) {
            const bool shows = applied && applied.Value() && !accountId.empty() && store_.Shared();
            outcome->applied = std::move(applied);
            // On the writer's thread (or a lane's), and so without waiting: what the answer shows and another
            // instance changed meanwhile is waited for parked, as a poll waits.
            const std::string& shown = roomInMemo ? outcome->memo : room;
            if (shows && !state_.Current(accountId, shown) &&
                state_.AwaitCurrent(accountId, shown, kFreshWaitMs, [later](bool) { later.Ready(); }) ==
                    ParkedReads::Outcome::Parked)
                return;
            later.Ready();
        });
    return std::nullopt;
}

Api::Reply Api::WhenCurrent(Call& call, const std::string& accountId, const std::string& roomId,
                            std::function<Answer()> read) {
    // Only a shared store hears of versions it does not have yet.
    if (!store_.Shared() || state_.ServeRead(accountId, roomId)) return read();
    // 0: waiting, 1: current, 2: not in time (or too many waiting).
    auto came = std::make_shared<std::atomic<int>>(0);
    HttpFront::Later later = Defer(call, [this, came, read]() -> Answer {
        if (came->load() == 1) return read();
        return Refuse(Fail(Refusal::StoreUnavailable));
    });
    ParkedReads::Outcome parked =
        state_.AwaitCurrent(accountId, roomId, kFreshWaitMs, [came, later](bool current) {
            came->store(current ? 1 : 2);
            later.Ready();
        });
    if (parked != ParkedReads::Outcome::Parked) {
        came->store(parked == ParkedReads::Outcome::Current ? 1 : 2);
        later.Ready();
    }
    return std::nullopt;
}

bool Api::AfterSessionRead(const Request& req, Call& call, const std::string& tokenHash) {
    auto late = std::make_shared<Late>();
    late->make = [this] { return Refuse(Fail(Refusal::FrontBusy)); };
    // Made by whoever answers it: set before Ready, read after it.
    late->later = Defer(call, [late] { return late->make(); });
    bool queued = state_.LoadSession(tokenHash, [this, late, req, coding = call.coding](bool read) {
        // A session that could not be read may exist: 503, to try again, and not 401, which
        // would tell the player to sign in again.
        if (!read) {
            late->make = [this] { return Refuse(Fail(Refusal::StoreUnavailable)); };
            late->later.Ready();
            return;
        }
        // On the loader's thread: the request is served as an I/O worker would serve it, now
        // that the session is in memory (or known to be missing), and deferred again when it
        // goes through the writer or waits for news.
        Call again{nullptr, coding, late};
        Reply reply;
        try {
            reply = Handle(req, again);
        } catch (const std::exception&) {
            reply = Refuse(Fail(Refusal::ServerError));
        }
        if (!reply) return;
        late->make = [answer = std::move(*reply)] { return answer; };
        late->later.Ready();
    });
    if (!queued) late->later.Ready();
    return true;
}

Response Api::Refusal(int status) {
    Response res;
    res.status = status;
    res.headers.emplace_back("Cache-Control", "no-store");
    res.body =
        std::make_shared<const std::string>(ErrorText(std::string(RefusalOf(FrontRefusal(status)).text)));
    res.close = status != 503;
    return res;
}

bool Api::MayWait(const Request& req) const {
    // Everything but the reads of the published model goes through the writer; with a shared
    // store those may wait too, for news of another instance's change or for a session.
    Kind kind = Find(req.path).kind;
    if (kind == Kind::Me || kind == Kind::Room) return store_.Shared();
    return kind != Kind::None;
}

std::string Api::Source(const Request& req) const {
    return AddressKey(
        ClientAddress(req.remoteAddress, req.LastHeader("X-Forwarded-For"), config_.trustedProxies));
}

Api::Answer Api::Refuse(const Failure& failure) const {
    refusals_[RefusalKind(failure.status)].fetch_add(1, std::memory_order_relaxed);
    return Answer{failure.status, ErrorText(failure.message), nullptr};
}

Api::Verb Api::VerbOf(std::string_view method) {
    if (method == "GET" || method == "HEAD") return Verb::Get;
    return method == "POST" ? Verb::Post : Verb::Other;
}

Api::Route Api::Find(std::string_view path) {
    std::vector<std::string_view> seg = Segments(path);
    Route route;
    if (seg.size() < 2 || seg[0] != "api") return route;
    Kind& kind = route.kind;
    const std::string_view name = seg[1];
    if (seg.size() == 3 && name == "auth" && seg[2] == "guest") {
        kind = Kind::SignUp;
    } else if (seg.size() == 2) {
        kind = name == "me"       ? Kind::Me
               : name == "daily"  ? Kind::Daily
               : name == "wallet" ? Kind::Wallet
               : name == "solo"   ? Kind::Solo
               : name == "match"  ? Kind::Match
               : name == "rooms"  ? Kind::Open
               : name == "join"   ? Kind::Join
                                  : Kind::None;
    } else if (name == "rooms" && (seg.size() == 3 || seg.size() == 4)) {
        kind = seg.size() == 3      ? Kind::Room
               : seg[3] == "start"  ? Kind::Start
               : seg[3] == "action" ? Kind::Act
               : seg[3] == "leave"  ? Kind::Leave
                                    : Kind::None;
        if (kind != Kind::None && !PercentDecode(seg[2], route.roomId)) route.roomId.clear();
    }
    if (kind == Kind::Me || kind == Kind::Wallet || kind == Kind::Room) route.verb = Verb::Get;
    return route;
}

Api::Reply Api::Handle(const Request& req, Call& call) {
    // 1. Route: the path names the endpoint, the method must be the endpoint's.
    const Route route = Find(req.path);
    const Kind kind = route.kind;
    const std::string& roomId = route.roomId;
    if (kind == Kind::None) return Refuse(Fail(Refusal::UnknownPath));
    if (VerbOf(req.method) != route.verb) return Refuse(Fail(Refusal::WrongMethod));
    const bool inRoom = kind == Kind::Room || kind == Kind::Start || kind == Kind::Act || kind == Kind::Leave;
    if (inRoom && !IsRoomIdText(roomId)) return Refuse(Fail(Refusal::BadRoomId));

    // 2. Everything but the sign-up is for a signed-in player.
    std::shared_ptr<const Account> account;
    if (kind != Kind::SignUp) {
        std::optional<std::string> notInMemory;
        auto found = accounts_.Authenticate(req.Header("Authorization"), NowMs(), &notInMemory);
        if (!found) {
            // A session not in memory may be one another instance made a moment ago: it is
            // read off this thread, and the request served again once it is in (only once).
            // Told by the look that refused it: a second look could find one that news brought
            // in meanwhile, and answer 401 for it.
            if (!call.late && notInMemory && store_.Shared() && AfterSessionRead(req, call, *notInMemory))
                return std::nullopt;
            return Refuse(found.Error());
        }
        account = std::move(found.Value());
    }

    // 3. The body of a POST: a JSON object (empty means {}).
    json body = json::object();
    if (route.verb == Verb::Post) {
        Result<json> parsed = ParseBody(req.body);
        if (!parsed) return Refuse(parsed.Error());
        body = std::move(parsed.Value());
    }
    // 4. The key that makes the POST's retries safe, the caller's own.
    if (route.verb == Verb::Post) {
        Result<std::optional<IdempotencyKey>> key = ReadIdempotencyKey(
            req, kind == Kind::SignUp ? "address " + Source(req) : "account " + account->id);
        if (!key) return Refuse(key.Error());
        call.key = std::move(key.Value());
    }
    if (kind == Kind::SignUp) return SignUp(call, body, Source(req));
    const std::string& id = account->id;
    switch (kind) {
        case Kind::Me:
            return Me(call, id);
        case Kind::Daily:
            return Daily(call, id);
        case Kind::Wallet:
            return WalletAnswer(call, id);
        case Kind::Solo:
        case Kind::Match:
        case Kind::Open:
        case Kind::Join:
            return Enter(call, id, kind, body, Source(req));
        case Kind::Room:
            return ReadRoom(call, id, roomId);
        case Kind::Start:
        case Kind::Act:
        case Kind::Leave:
            return InRoom(call, id, roomId, kind, std::move(body));
        default:
            return Refuse(Fail(Refusal::UnknownPath));
    }
}

Api::Answer Api::DocumentOf(const Account& account, std::shared_ptr<const Room> room) {
    Answer answer;
    answer.body = StateDocumentHead(NowMs(), account, room.get());
    answer.room = std::move(room);
    return answer;
}

std::string Api::Body(const Answer& answer, Coding& coding) {
    // Shorter answers gain too little for the work.
    constexpr size_t kCompressFrom = 512;
    if (answer.room) {
        // Rooms as published carry their texts, made once; a room found elsewhere has none.
        const Room& room = *answer.room;
        const std::string& tail = StateDocumentTail(room);
        if (coding == Coding::Identity || !room.text) {
            coding = Coding::Identity;
            std::string made;
            const std::string& record = room.text ? room.text->Record(room) : (made = RoomRecordText(room));
            std::string out;
            out.reserve(answer.body.size() + record.size() + tail.size());
            return out.append(answer.body).append(record).append(tail);
        }
        CompressedBody body(coding);
        body.Plain(answer.body);
        body.Piece(room.text->Deflated(room));
        if (room.game) {
            static const DeflatedPiece boardTail = Deflate(tail);  // the same for every game
            body.Piece(boardTail);
        } else {
            body.Plain(tail);
        }
        return body.Finish();
    }
    if (coding == Coding::Identity || answer.body.size() < kCompressFrom) {
        coding = Coding::Identity;
        return answer.body;
    }
    return Compress(answer.body, coding);
}

Api::Answer Api::Document(const std::string& accountId, const std::string& roomId) {
    State& state = state_;
    std::shared_ptr<const Account> account = state.FindAccount(accountId);
    std::shared_ptr<const Room> room;
    if (!roomId.empty()) {
        room = state.FindOrLoadRoom(roomId);
        if (room && !Rooms::MayRead(*room, accountId)) room.reset();
    } else if (!account->roomId.empty()) {
        room = state.FindOrLoadRoom(account->roomId);
        if (room && (!room->Active() || !Rooms::MayRead(*room, accountId))) room.reset();
    }
    return DocumentOf(*account, std::move(room));
}

Failure Api::StorageRefusal(const StoreError& error) const {
    if (!config_.quiet) {
        // An outage refuses every request: one line a second of each kind, not one a request.
        const char* kind = error.kind == StoreError::Kind::Unavailable      ? "unavailable"
                           : error.kind == StoreError::Kind::Conflict       ? "conflict"
                           : error.kind == StoreError::Kind::OutcomeUnknown ? "outcome unknown"
                                                                            : "failed";
        const int64_t now = SteadyMs();
        uint64_t leftOut = 0;
        if (storageLog_.Allow(kind, now, leftOut)) {
            if (leftOut > 0)
                std::fprintf(stderr, "velmora-server: storage: %s (and %llu more %s since the last line)\n",
                             error.message.c_str(), static_cast<unsigned long long>(leftOut), kind);
            else
                std::fprintf(stderr, "velmora-server: storage: %s\n", error.message.c_str());
        }
    }
    switch (error.kind) {
        case StoreError::Kind::Unavailable:
        case StoreError::Kind::OutcomeUnknown:
            return Fail(Refusal::StoreUnavailable);
        case StoreError::Kind::Conflict:
            return Fail(Refusal::StoreBusy);
        case StoreError::Kind::Failed:
            break;
    }
    return Fail(Refusal::ServerError);
}

Api::Reply Api::SignUp(Call& call, const json& body, const std::string& address) {
    const std::string* name = TextField(body, "name");
    if (!name) return Refuse(Fail(Refusal::NameMissing));
    Accounts& accounts = accounts_;
    // The memo: the token, then the account's id.
    return Submit(
        call, accounts.SignUpKey(address),
        [&accounts, name = *name, address](Change& change, std::string& memo) -> Status {
            auto made = accounts.SignUp(change, name, address);
            if (!made) return made.Error();
            memo = made.Value().token + " " + made.Value().accountId;
            return Success();
        },
        [this](const Status& done, const std::string& memo) {
            if (!done) return Refuse(done.Error());
            const size_t space = memo.find(' ');
            std::shared_ptr<const Account> account =
                space == std::string::npos ? nullptr : state_.FindAccount(memo.substr(space + 1));
            // A repeat on an instance that has not heard of the account yet: soon it has.
            if (!account) return Refuse(Fail(Refusal::StoreBusy));
            signUps_.fetch_add(1, std::memory_order_relaxed);
            std::string text;
            text::JsonWriter(text)
                .Open('{')
                .Field("token", memo.substr(0, space))
                .Key("profile")
                .Json(account->profileText)
                .Close('}');
            return Answer{200, std::move(text), nullptr};
        });
}

Api::Reply Api::Me(Call& call, const std::string& accountId) {
    return WhenCurrent(call, accountId, "", [this, accountId] { return Document(accountId, ""); });
}

Api::Reply Api::Daily(Call& call, const std::string& accountId) {
    Wallet& wallet = wallet_;
    return Submit(
        call, accountId,
        [&wallet, accountId](Change& change, std::string&) { return wallet.ClaimDaily(change, accountId); },
        [this, accountId](const Status& done, const std::string&) {
            return done ? Document(accountId, "") : Refuse(done.Error());
        },
        accountId);
}

Api::Reply Api::WalletAnswer(Call& call, const std::string& accountId) {
    // The ledger is read through a connection of the writer, on its thread, after the
    // account's changes queued before; the answer is made afterwards.
    struct Read {
        std::optional<Writer::Applied> ran;
        std::shared_ptr<const Account> account;
        std::optional<StoreResult<std::vector<LedgerEntry>>> entries;
    };
    auto read = std::make_shared<Read>();
    HttpFront::Later later = Defer(call, [this, read]() -> Answer {
        if (!*read->ran || !read->ran->Value()) return Refuse(Fail(Refusal::Stopping));
        if (!*read->entries) return Refuse(StorageRefusal(read->entries->Error()));
        return Answer{200, Wallet::Answer(*read->account, read->entries->Value()), nullptr};
    });
    writer_.Write(
        accountId,
        [&state = state_, &wallet = wallet_, read, accountId](Store& store) {
            read->account = state.FindAccount(accountId);
            read->entries = wallet.Ledger(store, accountId);
        },
        [read, later](Writer::Applied ran) {
            read->ran = std::move(ran);
            later.Ready();
        });
    return std::nullopt;
}

Api::Reply Api::Enter(Call& call, const std::string& accountId, Kind kind, const json& body,
                      const std::string& address) {
    Rooms& rooms = rooms_;
    // 1. The request's own keys.
    const std::string* modeName = TextField(body, "mode");
    int64_t fee = 0;
    const std::string *code = nullptr, *password = nullptr;
    if (kind == Kind::Join) {
        code = TextField(body, "roomId");
        password = TextField(body, "password");
        if (!code || !password) return Refuse(Fail(Refusal::CodeMissing));
    } else {
        if (!modeName) return Refuse(Fail(Refusal::BadMode));
    }
    if (kind == Kind::Open) {
        auto f = body.find("fee");
        if (f == body.end() || !f->is_number_integer()) return Refuse(Fail(Refusal::BadFee));
        fee = f->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(f->get<uint64_t>(), 1000000))
                                      : f->get<int64_t>();
        auto p = body.find("public");
        if (p != body.end() && !p->is_boolean()) return Refuse(Fail(Refusal::BadPublic));
        if (p != body.end() && p->get<bool>()) return Refuse(Fail(Refusal::PublicNotHere));
    }
    std::optional<rules::Mode> mode;
    if (kind != Kind::Join && !(mode = rules::ModeNamed(*modeName))) return Refuse(Fail(Refusal::BadMode));
    // 2. The change; the memo is the room the player is now in.
    return Submit(
        call, accountId,
        [&rooms, accountId, kind, address, fee, mode = mode.value_or(rules::Mode::Quick),
         code = code ? *code : std::string(),
         password = password ? *password : std::string()](Change& change, std::string& memo) -> Status {
            Result<std::string> entered = kind == Kind::Solo    ? rooms.Solo(change, accountId, mode)
                                          : kind == Kind::Match ? rooms.Match(change, accountId, mode)
                                          : kind == Kind::Open
                                              ? rooms.CreatePrivate(change, accountId, mode, fee)
                                              : rooms.Join(change, accountId, code, password, address);
            if (!entered) return entered.Error();
            memo = std::move(entered.Value());
            return Success();
        },
        [this, accountId](const Status& done, const std::string& roomId) {
            return done ? Document(accountId, roomId) : Refuse(done.Error());
        },
        accountId, "", true);
}

Api::Reply Api::ReadRoom(Call& call, const std::string& accountId, const std::string& roomId) {
    // Served from memory, off the writer: this is the poll every player sends. Never older
    // than the last change this instance has heard of: until that is here, it is parked.
    return WhenCurrent(call, accountId, roomId, [this, accountId, roomId]() -> Answer {
        std::shared_ptr<const Room> room = state_.FindOrLoadRoom(roomId);
        if (!room || !Rooms::MayRead(*room, accountId)) return Refuse(Fail(Refusal::NoRoom));
        std::shared_ptr<const Account> account = state_.FindAccount(accountId);
        return DocumentOf(*account, std::move(room));
    });
}

Api::Reply Api::InRoom(Call& call, const std::string& accountId, const std::string& roomId, Kind kind,
                       json body) {
    Rooms& rooms = rooms_;
    if (kind == Kind::Act && !TextField(body, "action")) return Refuse(Fail(Refusal::BadAction));
    // Keyed by the room: its changes are made in the order they came.
    return Submit(
        call, roomId,
        [&rooms, accountId, roomId, kind, body = std::move(body)](Change& change, std::string&) {
            return kind == Kind::Start   ? rooms.Start(change, accountId, roomId)
                   : kind == Kind::Leave ? rooms.Leave(change, accountId, roomId)
                                         : rooms.Act(change, accountId, roomId, body);
        },
        [this, accountId, roomId = kind == Kind::Leave ? std::string() : roomId](const Status& done,
                                                                                 const std::string&) {
            return done ? Document(accountId, roomId) : Refuse(done.Error());
        },
        accountId, kind == Kind::Leave ? std::string() : roomId);
}

}  // namespace server
