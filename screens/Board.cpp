// The board: a ring of 40 tiles around a dark centre with the drawn city, the title and two dice.
// Each tile shows its band and name, the owner's bar and building level, and the tokens standing
// on it; a tap opens the tile's card.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/App.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"
#include "ui/Button.h"
#include "ui/PanZoom.h"
#include "ui/Types.h"

namespace app {

namespace {

using screens::Array;
using screens::Member;
using screens::Object;
using screens::Record;

// The four player colours cover four seats; players in later seats are not drawn.
constexpr int kTiles = 40;

// The cell (column, row) of tile i, clockwise from the bottom-right corner.
struct Cell {
    int column;
    int row;
};
Cell CellOf(int i) {
    if (i <= 10) return {10 - i, 10};
    if (i <= 20) return {0, 20 - i};
    if (i <= 30) return {i - 20, 0};
    return {10, i - 30};
}

// Pip corners in the die's own units, and the pips of each face (faces above six draw six).
constexpr std::array<ui::Vec2, 7> kPips = {
    ui::Vec2{22, 22}, ui::Vec2{70, 70}, ui::Vec2{22, 70}, ui::Vec2{70, 22},
    ui::Vec2{22, 46}, ui::Vec2{70, 46}, ui::Vec2{46, 46},
};
const std::array<std::vector<int>, 7> kFaces = {{
    {},
    {6},
    {0, 1},
    {0, 1, 6},
    {0, 1, 2, 3},
    {0, 1, 2, 3, 6},
    {0, 1, 2, 3, 4, 5},
}};

}  // namespace

void App::DrawBoard(float x, float y, float size) {
    ui::Node* p = stage_.page.Get();
    if (!p) return;
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    const Json* b = docs_.board ? &*docs_.board : nullptr;
    const Json* deeds = Object(r, "deeds");
    const Json* players = Array(Member(r, "players"));

    // The board square, its cell side and the dark centre.
    ui::Node* node = Panel(p, x, y, size, size, Hex("#CCDBC4"));
    // Two fingers zoom the board, one drags it while zoomed; the zoom holds while the screen is
    // rebuilt for the same room.
    if (!stage_.boardZoom || stage_.boardZoomRoom != docs_.roomId) {
        stage_.boardZoom = std::make_shared<ui::PanZoom>();
        stage_.boardZoomRoom = docs_.roomId;
    }
    node->AddBehaviour<ui::GestureArea>(stage_.boardZoom);
    stage_.boardZoom->Bind(node);
    const float c = size / 11;
    Panel(node, c + 8, c + 8, size - 2 * c - 16, size - 2 * c - 16, Hex("#17474C"));

    // The centre's contents, placed for a board of side 990 and drawn over the centre.
    Art(node, 150, 200, 690, 470);
    Label(node, "ولمورا", 200, 610, 590, 100, 65, theme_.gold, ui::Align::MiddleCenter);
    Dice(node, 370, 740, I(r, "diceA"));
    Dice(node, 510, 740, I(r, "diceB"));

    // The seats once: id, colour, whether a token is drawn and where it stands.
    struct Seat {
        std::string id;
        ui::Color color;
        bool token;
        int32_t position;
    };
    std::vector<Seat> seats;
    if (players)
        for (size_t k = 0; k < players->size() && k < kSeats; ++k) {
            const Json* pl = Record(players, static_cast<int64_t>(k));
            seats.push_back({S(pl, "id"), Hex(theme_.colors[k]), !B(pl, "out"), I(pl, "position")});
        }
    // A deed's owner colour: the first seat with that id, else the first seat's colour.
    const ui::Color firstColor = Hex(theme_.colors[0]);
    auto ownerColor = [&](const std::string& owner) {
        for (const Seat& s : seats)
            if (s.id == owner) return s.color;
        return firstColor;
    };

    const ui::Color tileColor = Hex("#F3EEDB");
    const ui::Color nameColor = Hex("#23484A");
    const ui::Color levelColor = Hex("#244E46");
    for (int i = 0; i < kTiles; ++i) {
        // The tile square in its cell, with a gap of 4 between neighbours.
        const Cell cell = CellOf(i);
        ui::Node* tileNode = Panel(node, c * cell.column + 2, c * cell.row + 2, c - 4, c - 4, tileColor);
        // A board shorter than the ring leaves the missing tiles blank and inert.
        const Json* tile = Record(b, i);
        if (!tile) continue;

        // Band, name, owner's bar and level.
        Panel(tileNode, 0, 0, c - 4, 13, Hex(S(tile, "color")));
        Label(tileNode, S(tile, "name"), 3, 16, c - 10, 40, 14, nameColor, ui::Align::MiddleCenter);
        if (deeds) {
            auto it = deeds->find(std::to_string(i));
            if (it != deeds->end()) {
                const Json* deed = it->is_object() ? &*it : nullptr;
                // The owner's seat colour, the first seat's when nobody matches.
                Panel(tileNode, 4, c - 17, c - 12, 8, ownerColor(S(deed, "owner")));
                const int32_t level = I(deed, "level");
                if (level >= 1)
                    Label(tileNode, text::persian::Digits(level) + " خانه", 2, 47, c - 8, 20, 12, levelColor,
                          ui::Align::MiddleCenter);
            }
        }

        // Tokens of the players still in the game, in seat order, over the level text.
        int n = 0;
        for (const Seat& s : seats)
            if (s.token && s.position == i) {
                Panel(tileNode, 5 + 19.0f * n, 53, 18, 18, s.color);
                ++n;
            }

        // The whole tile takes taps with the toolkit's default tints; it does not shrink.
        auto* button = tileNode->AddBehaviour<ui::Button>();
        button->onClick = [this, i] { Property(i); };
    }
}

void App::Dice(ui::Node* parent, float x, float y, int value) {
    if (!parent) return;
    ui::Node* die = Panel(parent, x, y, 105, 105, theme_.ink);
    const ui::Color pip = Hex("#19454A");
    if (value <= 0) {
        Label(die, "؟", 0, 0, 105, 105, 55, pip, ui::Align::MiddleCenter);
        return;
    }
    for (int k : kFaces[value > 6 ? 6 : value]) Panel(die, kPips[k].x, kPips[k].y, 14, 14, pip);
}

}  // namespace app
