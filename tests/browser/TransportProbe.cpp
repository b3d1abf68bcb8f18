// The browser's HTTP transport against the cases of the failure table, run in headless Chromium by
// transport_test.mjs, which serves this page and the answers it asks for. Each case's outcome goes to
// the console as one line "case NAME OUTCOME STATUS BYTES"; "probe done" ends the run.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Platform.h"

namespace {

const char* OutcomeName(platform::HttpOutcome o) {
    switch (o) {
        case platform::HttpOutcome::Success:
            return "success";
        case platform::HttpOutcome::ErrorStatus:
            return "error-status";
        case platform::HttpOutcome::ConnectionFailed:
            return "connection-failed";
        case platform::HttpOutcome::TimedOut:
            return "timed-out";
    }
    return "?";
}

struct Case {
    std::string name;
    platform::HttpRequest request;
    bool cancel = false;  // cancelled right after the start; reported as "cancelled"
    platform::HttpTransport::Id id = 0;
    bool done = false;
};

// clang-format off
// A text of the page (new UTF-8 text for the caller to free).
EM_JS(char*, probe_page_text, (int which), {
    return allocateUTF8(which == 0 || !Module['refusedUrl'] ? location.origin : Module['refusedUrl']);
});
// clang-format on

std::string PageText(int which) {
    char* text = probe_page_text(which);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

}  // namespace

int main() {
    const std::string origin = PageText(0), refusedUrl = PageText(1);
    auto url = [&](const std::string& path) { return origin + path; };
    auto make = [](std::string name, std::string method, std::string where, double timeout) {
        Case c;
        c.name = std::move(name);
        c.request.method = std::move(method);
        c.request.url = std::move(where);
        c.request.timeoutSeconds = timeout;
        return c;
    };
    auto transport = std::shared_ptr<platform::HttpTransport>(platform::MakeHttpTransport());
    auto cases = std::make_shared<std::vector<Case>>();

    cases->push_back(make("ok", "GET", url("/ok"), 12));
    cases->push_back(make("not-found", "GET", url("/missing"), 12));
    cases->push_back(make("slow", "GET", url("/slow"), 1));
    cases->push_back(make("refused", "GET", refusedUrl, 12));
    cases->push_back(make("too-large", "GET", url("/big"), 12));
    Case post = make("post", "POST", url("/echo"), 12);
    post.request.body = R"({"name":"مسافر"})";
    post.request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k3n"}};
    cases->push_back(std::move(post));
    Case injected = make("header-injection", "GET", url("/ok"), 12);
    injected.request.headers = {{"X-Test", "a\r\nX-Evil: 1"}};
    cases->push_back(std::move(injected));
    cases->push_back(make("bad-address", "GET", "http://exa mple/", 12));
    Case cancelled = make("cancelled", "GET", url("/slow"), 12);
    cancelled.cancel = true;
    cases->push_back(std::move(cancelled));

    for (Case& c : *cases) {
        c.id = transport->Start(c.request);
        if (c.cancel) {
            transport->Cancel(c.id);
            c.done = true;
            std::printf("case %s cancelled 0 0\n", c.name.c_str());
        }
    }
    std::fflush(stdout);

    // The probe's own frame loop: poll until every case has its outcome (the page stops it at 30 s).
    return platform::RunFrames(
        [transport, cases] {
            transport->Poll();
            bool all = true;
            for (Case& c : *cases) {
                if (c.done) continue;
                if (auto r = transport->Take(c.id)) {
                    c.done = true;
                    std::printf("case %s %s %d %zu %s\n", c.name.c_str(), OutcomeName(r->outcome), r->status,
                                r->body.size(), r->body.size() <= 200 ? r->body.c_str() : "");
                    std::fflush(stdout);
                } else {
                    all = false;
                }
            }
            return !all;
        },
        [] {
            std::printf("probe done\n");
            std::fflush(stdout);
            return 0;
        });
}
