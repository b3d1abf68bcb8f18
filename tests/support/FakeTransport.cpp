/*
 * Moves a request through three stages: Start logs it and picks its answer, Poll turns the
 * answered entries of pending_ into results in done_, and Take hands such a result out once. The
 * answer comes from the queue first, then from the route for the method and path; without either,
 * the entry waits for Respond. requests_ is a log apart from that path, so finishing or cancelling
 * a request leaves its record in place.
 */
#include "tests/support/FakeTransport.h"

#include <algorithm>
#include <cctype>

namespace testing_support {
namespace {

std::string PathOf(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
    return start == std::string::npos ? "/" : url.substr(start);
}

bool SameName(const std::string& a, const std::string& b) {
    // Passing both end iterators also rejects names of different length. The casts keep tolower
    // from receiving a negative char, which is undefined.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

platform::HttpResult ResultOf(const Answer& a) {
    platform::HttpResult r;
    switch (a.kind) {
        case Answer::Kind::Reply:
            r.status = a.status;
            r.body = a.body;
            r.outcome = a.status >= 400 ? platform::HttpOutcome::ErrorStatus : platform::HttpOutcome::Success;
            break;
        case Answer::Kind::Failure:
            r.outcome = platform::HttpOutcome::ConnectionFailed;
            break;
        case Answer::Kind::TimedOut:
            r.outcome = platform::HttpOutcome::TimedOut;
            break;
        case Answer::Kind::Never:
            break;
    }
    return r;
}

}  // namespace

bool RecordedRequest::HasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](auto& h) { return SameName(h.first, name); });
}

std::string RecordedRequest::Header(const std::string& name) const {
    for (auto& h : headers)
        if (SameName(h.first, name)) return h.second;
    return "";
}

nlohmann::ordered_json RecordedRequest::Json() const {
    if (!body) return nullptr;
    // The last argument turns exceptions off, so bad text yields a discarded value, which is
    // mapped to null below.
    auto j = nlohmann::ordered_json::parse(*body, nullptr, false);
    return j.is_discarded() ? nlohmann::ordered_json(nullptr) : j;
}

void FakeTransport::Next(testing_support::Answer answer) {
    queue_.push_back(std::move(answer));
}

void FakeTransport::Route(const std::string& method, const std::string& path,
                          testing_support::Answer answer) {
    routes_[{method, path}] = std::move(answer);
}

void FakeTransport::ClearRoutes() {
    routes_.clear();
}

bool FakeTransport::Respond(testing_support::Answer answer) {
    // Entries stay in start order, so the first one without an answer is the oldest; those already
    // answered merely wait for Poll and are passed over.
    for (auto& p : pending_) {
        if (!p.answer) {
            p.answer = std::move(answer);
            return true;
        }
    }
    return false;
}

int FakeTransport::InFlight() const {
    return static_cast<int>(pending_.size());
}

std::vector<RecordedRequest> FakeTransport::RequestsTo(const std::string& method,
                                                       const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests_)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

platform::HttpTransport::Id FakeTransport::Start(platform::HttpRequest request) {
    RecordedRequest rec;
    rec.id = next_++;
    rec.method = request.method;
    rec.url = request.url;
    rec.path = PathOf(request.url);
    rec.headers = request.headers;
    rec.body = request.body;
    rec.timeoutSeconds = request.timeoutSeconds;

    std::optional<testing_support::Answer> answer;
    if (!queue_.empty()) {
        answer = std::move(queue_.front());
        queue_.pop_front();
    } else if (auto it = routes_.find({rec.method, rec.path}); it != routes_.end()) {
        // The route's answer is copied so that it can serve again, whereas a queued one was used
        // up above.
        answer = it->second;
    }
    // An empty answer is what Respond looks for, so Never must not be stored as one.
    if (answer && answer->kind == Answer::Kind::Never) answer.reset();
    pending_.push_back({rec.id, std::move(answer)});
    requests_.push_back(std::move(rec));
    return requests_.back().id;
}

void FakeTransport::Poll() {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->answer) {
            done_[it->id] = ResultOf(*it->answer);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<platform::HttpResult> FakeTransport::Take(Id id) {
    auto it = done_.find(id);
    if (it == done_.end()) return std::nullopt;
    auto result = std::move(it->second);
    done_.erase(it);
    return result;
}

void FakeTransport::Cancel(Id id) {
    auto before = pending_.size();
    std::erase_if(pending_, [&](const Pending& p) { return p.id == id; });
    done_.erase(id);
    // A result that was finished but not yet taken is dropped without raising the count.
    if (pending_.size() != before) ++cancelled_;
}

}  // namespace testing_support
