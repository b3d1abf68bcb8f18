// Folders are layers and the arrows only point down. This test reads every #include of the
// product's sources and fails on any that runs outside the allowed matrix (docs/architecture.md),
// naming the file and the line. Tests, benchmarks and fuzzers may use every layer and are not read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folder (from the repository's root) to layer; the longest folder that holds a file names its
// layer. A source in none of them is refused: a new folder is a new layer and gets a row here.
const std::vector<std::pair<std::string, std::string>> kFolders = {
    {"text/", "text"},
    {"ui/", "ui"},
    {"platform/", "platform"},
    {"app/", "app"},
    {"screens/", "screens"},
    {"web/", "web"},
    {"server/rules/", "rules"},
    {"server/core/", "core"},
    {"server/http/", "http"},
    {"server/api/", "api"},
    {"server/service/", "service"},
    {"server/model/", "model"},
    {"server/storage/", "storage"},
    {"server/storage/sqlite/", "sqlite"},
    {"server/storage/pg/", "pg"},
    {"server/boot/", "boot"},
};

// What each layer may include besides itself. Every layer may include text/.
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"text", {}},
    {"ui", {"text"}},
    {"platform", {"ui", "text"}},
    {"app", {"platform", "ui", "text"}},
    {"screens", {"app", "platform", "ui", "text"}},
    {"web", {"screens", "app", "platform", "ui", "text"}},
    {"rules", {"text"}},
    {"core", {"rules", "text"}},
    {"http", {"core", "text"}},
    {"api", {"http", "service", "model", "core", "rules", "text"}},
    {"service", {"model", "storage", "rules", "core", "text"}},
    {"model", {"storage", "rules", "core", "text"}},
    {"storage", {"core", "rules", "text"}},
    {"sqlite", {"storage", "core", "rules", "text"}},
    {"pg", {"storage", "core", "rules", "text"}},
    {"boot", {"http", "api", "service", "model", "storage", "sqlite", "pg", "core", "rules", "text"}},
};

// System headers that only one layer may name: the database client libraries.
const std::map<std::string, std::string> kOnlyIn = {
    {"sqlite3.h", "sqlite"},
    {"libpq-fe.h", "pg"},
};

std::string LayerOf(const std::string& path) {
    std::string best, layer;
    for (const auto& [folder, name] : kFolders)
        if (path.rfind(folder, 0) == 0 && folder.size() > best.size()) best = folder, layer = name;
    return layer;
}

// What is wrong with `line` of a file of `layer`, or "" when nothing is.
std::string Check(const std::string& layer, const std::string& line) {
    size_t hash = line.find_first_not_of(" \t");
    if (hash == std::string::npos || line[hash] != '#') return "";
    size_t word = line.find_first_not_of(" \t", hash + 1);
    if (word == std::string::npos || line.compare(word, 7, "include") != 0) return "";
    size_t open = line.find_first_of("\"<", word + 7);
    if (open == std::string::npos) return "";
    size_t close = line.find(line[open] == '"' ? '"' : '>', open + 1);
    if (close == std::string::npos) return "";
    std::string target = line.substr(open + 1, close - open - 1);
    if (auto only = kOnlyIn.find(target); only != kOnlyIn.end())
        return only->second == layer ? "" : target + " belongs to " + only->second + " alone";
    if (line[open] != '"') return "";
    std::string to = LayerOf(target);
    if (to.empty()) {
        // A quoted include names a file from the root; one beside the file is not how we write them.
        return "\"" + target + "\" is in no layer";
    }
    if (to == layer || kAllowed.at(layer).count(to)) return "";
    return layer + " may not include " + to + " (\"" + target + "\")";
}

bool IsSource(const fs::path& p) {
    std::string e = p.extension().string();
    return e == ".h" || e == ".cpp" || e == ".hpp" || e == ".cc";
}

TEST(Layers, RulesOfTheMatrix) {
    struct Case {
        const char* name;
        const char* layer;
        const char* line;
        bool refused;
    };
    const Case cases[] = {
        {"down one layer", "api", "#include \"server/http/HttpFront.h\"", false},
        {"within the layer", "model", "#include \"server/model/State.h\"", false},
        {"text from anywhere", "http", "#  include \"text/Utf8.h\"", false},
        {"system header", "http", "#include <sys/epoll.h>", false},
        {"up from model to service", "model", "#include \"server/service/Rooms.h\"", true},
        {"api to boot", "api", "#include \"server/boot/GameServer.h\"", true},
        {"the interface to a store", "storage", "#include \"server/storage/sqlite/SqliteStore.h\"", true},
        {"one store to the other", "sqlite", "#include \"server/storage/pg/PgStore.h\"", true},
        {"model to a store", "model", "#include \"server/storage/pg/PgStore.h\"", true},
        {"sqlite3.h in its store", "sqlite", "#include <sqlite3.h>", false},
        {"sqlite3.h elsewhere", "boot", "#include <sqlite3.h>", true},
        {"libpq-fe.h elsewhere", "storage", "#include <libpq-fe.h>", true},
        {"client into the server", "ui", "#include \"server/core/Result.h\"", true},
        {"server into the client", "core", "#include \"ui/Canvas.h\"", true},
        {"ui up to app", "ui", "#include \"app/App.h\"", true},
        {"a file of no layer", "http", "#include \"Helper.h\"", true},
        {"not an include", "http", "// #include \"server/boot/GameServer.h\"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!Check(c.layer, c.line).empty(), c.refused) << Check(c.layer, c.line);
    }
}

TEST(Layers, EveryIncludePointsDown) {
    const fs::path root = VELMORA_SOURCE_DIR;
    int files = 0;
    for (const char* top : {"text", "ui", "platform", "app", "screens", "web", "server"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
            std::string path = fs::relative(entry.path(), root).generic_string();
            std::string layer = LayerOf(path);
            if (layer.empty()) {
                ADD_FAILURE() << path << ": a source outside every layer's folder";
                continue;
            }
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n) {
                std::string wrong = Check(layer, line);
                if (!wrong.empty()) ADD_FAILURE() << path << ":" << n << ": " << wrong;
            }
        }
    }
    EXPECT_GT(files, 0) << "no sources under " << root;
}

}  // namespace
