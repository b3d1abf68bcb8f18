// HTTP through libcurl's multi interface. Poll() advances every exchange with curl_multi_perform and
// never waits on sockets, so the frame loop never blocks on the network.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "platform/Http.h"

namespace platform {
namespace {

// Compares names without regard to case, as HTTP does, so a caller's "accept" stops Configure from
// adding its own "Accept:" removal line.
bool HasHeader(const HttpRequest& r, std::string_view name) {
    for (auto& [k, v] : r.headers) {
        if (k.size() != name.size()) continue;
        bool same = std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            // tolower is undefined for negative char values, hence the casts.
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        if (same) return true;
    }
    return false;
}

// Each exchange lives in one map entry from Start until Take or Cancel erases it. Start configures
// the easy handle, Poll drives the transfers and has Finish store the result, and OnWrite gathers
// the body meanwhile.
class CurlTransport : public HttpTransport {
  public:
    explicit CurlTransport(size_t maxBody) : maxBody_(maxBody) {
        // libcurl's global set-up is process-wide, so one flag serves every instance.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi_ = curl_multi_init();
    }

    ~CurlTransport() override {
        // Easy handles must leave the multi handle and be freed before it is cleaned up.
        for (auto& [id, ex] : exchanges_) Release(ex);
        if (multi_) curl_multi_cleanup(multi_);
    }

    Id Start(HttpRequest request) override {
        Id id = nextId_++;
        // The entry must exist before Configure, which hands its address to libcurl as the write
        // target.
        Exchange& ex = exchanges_[id];
        ex.owner = this;
        if (!Configure(ex, std::move(request), id)) {
            Release(ex);
            // A refused request still gets an id; its failure waits for Take, so callers handle it
            // like any other failed connection.
            ex.result = HttpResult{HttpOutcome::ConnectionFailed, 0, {}};
        }
        return id;
    }

    void Poll() override {
        if (!multi_) return;
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            char* priv = nullptr;
            // The private pointer carries the exchange's id, put there by Configure; it is not an
            // address to follow.
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            auto it = exchanges_.find(static_cast<Id>(reinterpret_cast<uintptr_t>(priv)));
            if (it == exchanges_.end()) continue;
            // Finish removes the easy handle, which invalidates msg, so the result code is passed
            // by value.
            Finish(it->second, msg->data.result);
        }
    }

    std::optional<HttpResult> Take(Id id) override {
        auto it = exchanges_.find(id);
        // An unknown id and an unfinished exchange give the same answer: no result.
        if (it == exchanges_.end() || !it->second.result) return std::nullopt;
        HttpResult r = std::move(*it->second.result);
        exchanges_.erase(it);
        return r;
    }

    void Cancel(Id id) override {
        auto it = exchanges_.find(id);
        if (it == exchanges_.end()) return;
        Release(it->second);
        exchanges_.erase(it);
    }

  private:
    struct Exchange {
        // OnWrite is static and receives just the Exchange; this leads it to maxBody_.
        CurlTransport* owner = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        std::string requestBody;
        std::string response;
        std::optional<HttpResult> result;
    };

    static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
        auto* ex = static_cast<Exchange*>(user);
        size_t n = size * count;
        // With a limit of 100 and 60 bytes held, 40 more are accepted, while 41 end the transfer
        // and Finish reports ConnectionFailed.
        if (ex->response.size() + n > ex->owner->maxBody_) {
            return 0;  // ends the transfer with CURLE_WRITE_ERROR
        }
        ex->response.append(data, n);
        return n;
    }

    // libcurl copies its string options except POSTFIELDS, so the request may go when this
    // returns, but the body and the header list must stay in ex. On false, Start releases whatever
    // was already set up.
    bool Configure(Exchange& ex, HttpRequest request, Id id) {
        if (!multi_ || !IsSendable(request)) return false;
        ex.easy = curl_easy_init();
        if (!ex.easy) return false;
        CURL* e = ex.easy;

        // 1. Where and how: http and https only, no redirects, certificates always checked.
        curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for timeouts, which are process-wide and unsuited to
        // threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        double seconds = std::isfinite(request.timeoutSeconds) ? request.timeoutSeconds : 12.0;
        // A 0 would switch libcurl's limit off, so zero and negative times become 1 ms; 12 s gives
        // 12000, and the top is one day.
        long ms = static_cast<long>(std::clamp(seconds * 1000.0, 1.0, 86400000.0));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, ms);
        // Fails early when the declared length is over the limit; OnWrite catches answers that
        // declare none.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBody_));
        // Compressed answers, in any encoding libcurl decodes; OnWrite bounds the decoded body.
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(static_cast<uintptr_t>(id)));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlTransport::OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);

        // 2. Method and body: the exact bytes when there is a body, nothing at all without one.
        if (request.body) {
            ex.requestBody = std::move(*request.body);
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            // The explicit size lets a body contain zero bytes, which would otherwise end it.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.requestBody.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, ex.requestBody.data());
            // Replaces the verb alone: a PUT still sends its body the way a POST does.
            if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        } else if (request.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            // A custom verb would not do for HEAD, as libcurl would then wait for a body that
            // never comes.
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }

        // 3. Headers as given; curl's own additions (Expect, Accept, a form Content-Type) are removed.
        for (auto& [k, v] : request.headers) {
            // To libcurl "Name:" with no value means "drop this header"; "Name;" sends it with an
            // empty value.
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            ex.headers = curl_slist_append(ex.headers, line.c_str());
        }
        // Otherwise libcurl may announce a larger body with Expect: 100-continue and wait for the
        // server's go-ahead.
        ex.headers = curl_slist_append(ex.headers, "Expect:");
        if (!HasHeader(request, "Accept")) ex.headers = curl_slist_append(ex.headers, "Accept:");
        if (!HasHeader(request, "Content-Type")) ex.headers = curl_slist_append(ex.headers, "Content-Type:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex.headers);

        return curl_multi_add_handle(multi_, e) == CURLM_OK;
    }

    void Finish(Exchange& ex, CURLcode code) {
        HttpResult r;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &status);
            r.status = static_cast<int>(status);
            // Redirects are not followed, so a 302 ends here as Success; a 404 is ErrorStatus and
            // keeps its body too.
            r.outcome = status >= 400 ? HttpOutcome::ErrorStatus : HttpOutcome::Success;
            r.body = std::move(ex.response);
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            r.outcome = HttpOutcome::TimedOut;
        } else {
            // Refused, DNS, TLS, an answer over the size limit, a broken transfer.
            r.outcome = HttpOutcome::ConnectionFailed;
        }
        // Status and body have to be taken before this, since it frees the handle and clears the
        // response.
        Release(ex);
        ex.result = std::move(r);
    }

    // Calling this twice does no harm because the pointers are nulled. It leaves the result alone,
    // so a finished entry can wait for Take without holding curl handles.
    void Release(Exchange& ex) {
        if (ex.easy) {
            curl_multi_remove_handle(multi_, ex.easy);
            curl_easy_cleanup(ex.easy);
            ex.easy = nullptr;
        }
        if (ex.headers) {
            // Freed after the easy handle, which refers to the list without owning it.
            curl_slist_free_all(ex.headers);
            ex.headers = nullptr;
        }
        ex.requestBody.clear();
        ex.response.clear();
        ex.response.shrink_to_fit();
    }

    size_t maxBody_;
    CURLM* multi_ = nullptr;
    Id nextId_ = 1;
    // Node-based: an exchange's address stays put while curl holds it as write target.
    std::unordered_map<Id, Exchange> exchanges_;
};

}  // namespace

std::unique_ptr<HttpTransport> MakeCurlTransport(size_t maxBody) {
    return std::make_unique<CurlTransport>(maxBody);
}

}  // namespace platform
