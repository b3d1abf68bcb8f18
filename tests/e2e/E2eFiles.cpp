/*
 * Probes a local server over HTTP and moves whole files as raw bytes, keeping no state between
 * calls.
 */
#include "E2eFiles.h"

#include <httplib.h>

#include <fstream>
#include <sstream>

namespace e2e {

bool Answering(int port) {
    httplib::Client http("127.0.0.1", port);
    http.set_connection_timeout(1, 0);
    http.set_read_timeout(2, 0);
    auto res = http.Get("/api/me");
    // A failed request leaves res empty, so it must be tested before status is read.
    return res && res->status == 401;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that can't be opened adds nothing here, so the caller gets an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace e2e
