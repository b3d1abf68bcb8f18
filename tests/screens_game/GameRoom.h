#pragma once
// Scripted game rooms for the game table's tests: a 40-tile board, a playing room with a few
// players, and a fixture that shows it without any server (no token, so nothing polls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/App.h"
#include "tests/support/AppFixture.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Text.h"

namespace game_test {

using app::App;
using app::Json;
using testing_support::AppFixture;

// A letter and a number ("T7"), built without operator+ on a literal, which g++ 12 at -O3 flags
// with a false -Wrestrict.
inline std::string Numbered(const char* prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Tile i: a street unless listed otherwise, named "T<i>", priced 100 + i.
inline Json Tile(int i, const std::string& kind = "property", int price = -1) {
    return Json{{"index", i},
                {"name", Numbered("T", i)},
                {"color", "#3366CC"},
                {"kind", kind},
                {"price", price < 0 ? 100 + i : price},
                {"rent", 10 + i},
                {"group", i / 5}};
}

inline Json Board(int tiles = 40) {
    Json b = Json::array();
    for (int i = 0; i < tiles; ++i) {
        if (i == 0)
            b.push_back(Tile(i, "start", 0));
        else if (i == 4 || i == 38)
            b.push_back(Tile(i, "tax", 0));
        else if (i == 10)
            b.push_back(Tile(i, "jail", 0));
        else if (i == 20)
            b.push_back(Tile(i, "park", 0));
        else if (i == 30)
            b.push_back(Tile(i, "gojail", 0));
        else if (i == 2 || i == 7)
            b.push_back(Tile(i, "card", 0));
        else if (i == 5 || i == 15)
            b.push_back(Tile(i, "station"));
        else if (i == 12)
            b.push_back(Tile(i, "utility"));
        else
            b.push_back(Tile(i));
    }
    return b;
}

inline Json Player(const std::string& id, const std::string& name, int cash = 1500, int position = 0,
                   bool out = false) {
    return Json{{"id", id}, {"name", name}, {"cash", cash}, {"position", position}, {"out", out}};
}

// A playing room: Sara (u1, the own player) and Ali (u2); Sara's turn, phase "roll".
inline Json Room() {
    return Json{{"id", "R1"},
                {"status", "playing"},
                {"pot", 50},
                {"turnCount", 0},
                {"turn", 0},
                {"phase", "roll"},
                {"players", Json::array({Player("u1", "Sara"), Player("u2", "Ali")})},
                {"deeds", Json::object()},
                {"log", Json::array()},
                {"diceA", 0},
                {"diceB", 0},
                {"deadline", "2030-01-01T00:00:00Z"}};
}

inline Json Document(const Json& room, const Json& board = Board()) {
    return Json{{"serverNow", "2024-05-01T12:00:00Z"},
                {"profile", AppFixture::Profile("Sara", 100, "u1")},
                {"room", room},
                {"board", board}};
}

// A fixture with the sign-up screen up and nothing in flight; Show() then routes to the game.
struct Table {
    AppFixture f;
    Table() { f.Frames(2); }
    void Show(const Json& room, const Json& board = Board()) {
        f.ApplyState(Document(room, board));
        f.Frames(1);
    }
    App& app() { return f.app(); }
    // The body of the last request, or null when nothing was sent.
    Json LastBody() const {
        auto& r = f.http.Requests();
        return r.empty() ? Json() : r.back().Json();
    }
    size_t Sent() const { return f.http.Requests().size(); }
};

inline ui::Color ColorOf(const ui::Node* n) {
    auto* img = dynamic_cast<const ui::Image*>(n);
    return img ? img->GetColor() : ui::Color{0, 0, 0, 0};
}

inline bool Same(ui::Color a, ui::Color b) {
    auto near = [](float x, float y) { return std::abs(x - y) < 1e-4f; };
    return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b) && near(a.a, b.a);
}

inline ::testing::AssertionResult RectIs(const ui::RectF& r, float x, float y, float w, float h) {
    auto near = [](float a, float b) { return std::abs(a - b) < 0.01f; };
    if (near(r.x, x) && near(r.y, y) && near(r.w, w) && near(r.h, h)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rect (" << r.x << ", " << r.y << ", " << r.w << ", " << r.h
                                         << ") expected (" << x << ", " << y << ", " << w << ", " << h << ")";
}

// The board node: the page's panel of 990 x 990 at (45, 445).
inline ui::Node* BoardNode(const AppFixture& f) {
    for (ui::Node* n : f.FindNodes("Panel")) {
        ui::RectF r = f.DesignRect(n);
        if (std::abs(r.x - 45) < 0.01f && std::abs(r.y - 445) < 0.01f && std::abs(r.w - 990) < 0.01f)
            return n;
    }
    return nullptr;
}

// The 40 tile nodes, in ring order: the board's last 40 children (after the centre, the art, the
// title and the two dice).
inline std::vector<ui::Node*> Tiles(const AppFixture& f) {
    std::vector<ui::Node*> out;
    ui::Node* board = BoardNode(f);
    if (!board || board->Children().size() < 40) return out;
    auto& kids = board->Children();
    for (size_t i = kids.size() - 40; i < kids.size(); ++i) out.push_back(kids[i].get());
    return out;
}

// Children of a node that are panels of the given size.
inline std::vector<ui::Node*> PanelsSized(const ui::Node* parent, float w, float h) {
    std::vector<ui::Node*> out;
    for (auto& c : parent->Children()) {
        ui::Vec2 s = c->Size();
        if (c->Name() == "Panel" && std::abs(s.x - w) < 0.01f && std::abs(s.y - h) < 0.01f)
            out.push_back(c.get());
    }
    return out;
}

// The label child of a node whose logical text is `text`, or null.
inline ui::Text* LabelChild(const ui::Node* parent, const std::string& text) {
    for (auto& c : parent->Children())
        if (auto* t = dynamic_cast<ui::Text*>(c.get()); t && (t->SourceText() == text || t->Name() == text))
            return t;
    return nullptr;
}

}  // namespace game_test
