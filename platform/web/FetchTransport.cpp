// HTTP in a browser page through emscripten's fetch (an XMLHttpRequest underneath). The browser runs
// the exchanges and calls back between frames; Poll() only enforces the size limit and the time-out.
//
// The browser reports refused, blocked and timed-out exchanges alike as status 0, so the time since
// the start tells a time-out apart. emscripten_fetch_close does not stop an exchange in flight (the
// browser would go on writing into the freed fetch), so one is always aborted first. Unlike libcurl
// here, the browser follows redirects itself; the page's API lives on its own origin and sends none.
#include <emscripten.h>
#include <emscripten/fetch.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/Platform.h"

namespace {

// clang-format off
// Stops the browser's request behind a fetch; it calls back no more after this.
EM_JS(void, velmora_fetch_abort, (unsigned id), {
    var xhr = Fetch.xhrs[id - 1];
    if (xhr) xhr.abort();
});

// Whether the browser can open `url` at all (it throws on an address it cannot read).
EM_JS(int, velmora_fetch_url_ok, (const char* url), {
    try {
        var u = new URL(UTF8ToString(url));
        return u.protocol == 'http:' || u.protocol == 'https:' ? 1 : 0;
    } catch (e) {
        return 0;
    }
});
// clang-format on

}  // namespace

namespace platform {
namespace {

// The browser refuses header names that are not tokens and values outside Latin-1 by throwing;
// such a request is refused here instead (the client's own headers are plain ASCII).
bool BrowserSendable(const HttpRequest& request) {
    auto token = [](unsigned char c) {
        return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    };
    if (request.method.size() >= sizeof(emscripten_fetch_attr_t::requestMethod)) return false;
    for (auto& [k, v] : request.headers) {
        if (!std::all_of(k.begin(), k.end(), [&](char c) { return token(static_cast<unsigned char>(c)); }))
            return false;
        if (!std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); }))
            return false;
    }
    return velmora_fetch_url_ok(request.url.c_str()) != 0;
}

class FetchTransport : public HttpTransport {
  public:
    explicit FetchTransport(size_t maxBody) : maxBody_(maxBody) {}

    ~FetchTransport() override {
        for (auto& [id, ex] : exchanges_) Stop(ex);
    }

    Id Start(HttpRequest request) override {
        Id id = nextId_++;
        Exchange& ex = exchanges_[id];
        ex.owner = this;
        if (!IsSendable(request) || !BrowserSendable(request) || !Open(ex, std::move(request)))
            ex.result = HttpResult{HttpOutcome::ConnectionFailed, 0, {}};
        return id;
    }

    void Poll() override {
        const double now = emscripten_get_now();
        for (auto& [id, ex] : exchanges_) {
            if (!ex.fetch) continue;
            if (ex.tooLarge) {
                Stop(ex);
                ex.result = HttpResult{HttpOutcome::ConnectionFailed, 0, {}};
            } else if (now - ex.started > ex.timeoutMs + 1000) {
                // The browser's own time-out should have ended it; this one is the backstop.
                Stop(ex);
                ex.result = HttpResult{HttpOutcome::TimedOut, 0, {}};
            }
        }
    }

    std::optional<HttpResult> Take(Id id) override {
        auto it = exchanges_.find(id);
        if (it == exchanges_.end() || !it->second.result) return std::nullopt;
        HttpResult r = std::move(*it->second.result);
        exchanges_.erase(it);
        return r;
    }

    void Cancel(Id id) override {
        auto it = exchanges_.find(id);
        if (it == exchanges_.end()) return;
        Stop(it->second);
        exchanges_.erase(it);
    }

  private:
    struct Exchange {
        FetchTransport* owner = nullptr;
        emscripten_fetch_t* fetch = nullptr;  // set while in flight
        bool stopping = false;
        bool tooLarge = false;
        double started = 0, timeoutMs = 0;
        std::vector<std::string> headerText;
        std::string body;
        std::optional<HttpResult> result;
    };

    bool Open(Exchange& ex, HttpRequest request) {
        emscripten_fetch_attr_t attr;
        emscripten_fetch_attr_init(&attr);
        std::strncpy(attr.requestMethod, request.method.c_str(), sizeof attr.requestMethod - 1);
        attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
        const double seconds = std::isfinite(request.timeoutSeconds) ? request.timeoutSeconds : 12.0;
        ex.timeoutMs = std::clamp(seconds * 1000.0, 1.0, 86400000.0);
        attr.timeoutMSecs = static_cast<unsigned long>(ex.timeoutMs);

        // Headers as given, names and values in turn, ended by a null.
        for (auto& [k, v] : request.headers) {
            ex.headerText.push_back(k);
            ex.headerText.push_back(v);
        }
        std::vector<const char*> headers;
        for (auto& h : ex.headerText) headers.push_back(h.c_str());
        headers.push_back(nullptr);
        attr.requestHeaders = headers.data();
        // The exact bytes when there is a body, nothing at all without one.
        if (request.body) {
            ex.body = std::move(*request.body);
            attr.requestData = ex.body.data();
            attr.requestDataSize = ex.body.size();
        }
        attr.userData = &ex;
        attr.onsuccess = &FetchTransport::OnDone;
        attr.onerror = &FetchTransport::OnDone;
        attr.onprogress = &FetchTransport::OnProgress;
        ex.started = emscripten_get_now();
        ex.fetch = emscripten_fetch(&attr, request.url.c_str());
        return ex.fetch != nullptr;
    }

    static void OnProgress(emscripten_fetch_t* fetch) {
        auto* ex = static_cast<Exchange*>(fetch->userData);
        // dataOffset + numBytes: what has arrived so far. Stopped at the next Poll, outside the callback.
        if (ex && !ex->stopping && fetch->dataOffset + fetch->numBytes > ex->owner->maxBody_)
            ex->tooLarge = true;
    }

    static void OnDone(emscripten_fetch_t* fetch) {
        auto* ex = static_cast<Exchange*>(fetch->userData);
        if (!ex || ex->stopping) return;  // called from inside Stop: the exchange is going
        ex->owner->Finish(*ex, fetch);
    }

    void Finish(Exchange& ex, emscripten_fetch_t* fetch) {
        HttpResult r;
        const int status = fetch->status;
        const double elapsed = emscripten_get_now() - ex.started;
        if (ex.tooLarge || fetch->numBytes > maxBody_) {
            r.outcome = HttpOutcome::ConnectionFailed;
        } else if (status == 0 || status > 999) {
            // No answer: refused, blocked, offline, or out of time.
            r.outcome =
                elapsed >= ex.timeoutMs * 0.99 ? HttpOutcome::TimedOut : HttpOutcome::ConnectionFailed;
        } else {
            r.status = status;
            r.outcome = status >= 400 ? HttpOutcome::ErrorStatus : HttpOutcome::Success;
            if (fetch->data && fetch->numBytes > 0)
                r.body.assign(fetch->data, static_cast<size_t>(fetch->numBytes));
        }
        ex.fetch = nullptr;
        emscripten_fetch_close(fetch);  // done: nothing in flight any more
        ex.headerText.clear();
        ex.body.clear();
        ex.result = std::move(r);
    }

    // Ends an exchange in flight without a result.
    static void Stop(Exchange& ex) {
        if (!ex.fetch) return;
        ex.stopping = true;
        velmora_fetch_abort(ex.fetch->id);
        emscripten_fetch_close(ex.fetch);
        ex.fetch = nullptr;
        ex.stopping = false;
    }

    size_t maxBody_;
    Id nextId_ = 1;
    // Node-based: an exchange's address stays put while the browser holds it as the callbacks' data.
    std::unordered_map<Id, Exchange> exchanges_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeHttpTransport() {
    return std::make_unique<FetchTransport>(kMaxAnswerBytes);
}

}  // namespace platform
