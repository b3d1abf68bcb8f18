#pragma once
// What the end-to-end tests read and write beside their child processes (tests/support/ChildProcess.h):
// whether the server answers, and the files of the test's folder.
#include <string>

namespace e2e {

// Whether a velmora-server answers on 127.0.0.1:port (a refused GET /api/me, as to a stranger).
bool Answering(int port);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace e2e
