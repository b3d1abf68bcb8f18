// The game screen: header, player cards, board, turn panel, the controls of the current phase and
// the bottom row. It holds no game logic: every tap opens a dialog or sends an action, and the
// answer comes back through Apply, which rebuilds the screen.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/App.h"
#include "app/TurnTitles.h"
#include "screens/JsonRead.h"
#include "text/Persian.h"
#include "ui/Text.h"
#include "ui/Types.h"

namespace app {

namespace {

using screens::Array;
using screens::Member;
using screens::Object;
using screens::Record;

// The table has four colours, so it shows at most four seats.

}  // namespace

void App::Game() {
    // A fresh page; any modal closes and the countdown label is forgotten.
    Clear();
    ui::Node* p = stage_.page.Get();
    if (!p) return;
    const Json* r = docs_.room ? &*docs_.room : nullptr;
    const Json* b = docs_.board ? &*docs_.board : nullptr;
    const Json* players = Array(Member(r, "players"));
    const std::string me = UserId();

    // The own player, the turn player and whether it is the own turn. A room that lacks either is
    //    still drawn; without an own player nothing can be played, without a turn player nobody is on.
    const Json* own = nullptr;
    if (players && !me.empty())
        for (const Json& pl : *players)
            if (pl.is_object() && S(&pl, "id") == me) {
                own = &pl;
                break;
            }
    const Json* turnPlayer = Record(players, I(r, "turn"));
    const bool ownOut = !own || B(own, "out");
    const bool ownTurn = own && turnPlayer && S(turnPlayer, "id") == me && !ownOut;

    // The header: table, prize and the number of the turn being played.
    const int64_t turnNumber = static_cast<int64_t>(I(r, "turnCount")) + 1;
    Header("میز " + S(r, "id"), "جایزه برنده: " + text::persian::Digits(I(r, "pot")) + " سکه   •   نوبت " +
                                    text::persian::Digits(turnNumber));

    // One card per seat, left to right.
    const std::string turnId = turnPlayer ? S(turnPlayer, "id") : std::string();
    const ui::Color onTurn = Hex("#31565A");
    const int seats = players ? static_cast<int>(std::min<size_t>(players->size(), kSeats)) : 0;
    for (int i = 0; i < seats; ++i) {
        const Json* pl = Record(players, i);
        const float cx = 40.0f + 250.0f * i;
        Panel(p, cx, 254, 240, 142, turnPlayer && S(pl, "id") == turnId ? onTurn : theme_.panel);
        Panel(p, cx + 182, 270, 34, 34, Hex(theme_.colors[i]));
        Label(p, S(pl, "name"), cx + 10, 304, 220, 40, 23, B(pl, "out") ? theme_.muted : theme_.ink,
              ui::Align::MiddleCenter);
        Label(p, text::persian::Digits(I(pl, "cash")) + " اعتبار", cx + 10, 348, 220, 37, 22, theme_.gold,
              ui::Align::MiddleCenter);
    }

    // The board with its tokens and dice.
    DrawBoard(45, 445, 990);

    // The turn panel; the frame loop writes the countdown into `timer`.
    Panel(p, 45, 1468, 990, 178, theme_.panel);
    std::string banner;
    if (ownTurn)
        banner = "نوبت شماست";
    else if (turnPlayer)
        banner = "نوبت " + S(turnPlayer, "name");
    else
        banner = "نوبت نامعلوم";
    Label(p, banner, 75, 1490, 900, 62, 35, theme_.gold, ui::Align::MiddleCenter);
    stage_.timer = Label(p, "", 75, 1570, 900, 44, 23, theme_.muted, ui::Align::MiddleCenter);

    // The controls row: an open auction first (anyone still in may bid, whoever's turn it is),
    //    then a purchase on the own turn, then roll or end, else the waiting button.
    const Json* auction = Object(r, "auction");
    const Json* offered = Member(r, "offered");
    const bool hasOffer = offered && offered->is_number_integer();
    if (auction) {
        Button(
            p, "مزایده: " + text::persian::Digits(I(auction, "bid")) + " • پیشنهاد", 45, 1680, 640, 98,
            [this] { AuctionDialog(); }, true, !ownOut);
        Button(
            p, turn_titles::kPass, 710, 1680, 325, 98, [this] { Act("pass"); }, false, !ownOut);
    } else if (ownTurn && hasOffer) {
        const Json* tile = Record(b, offered->get<int64_t>());
        Button(
            p, turn_titles::kBuy + text::persian::Digits(I(tile, "price")), 45, 1680, 640, 98,
            [this] { Act("buy"); }, true, true);
        Button(
            p, "مزایده", 710, 1680, 325, 98, [this] { Act("auction"); }, false, true);
    } else if (ownTurn) {
        const bool roll = S(r, "phase") == "roll";
        // The phase is read again at the tap: the room may have moved on since this build.
        Button(
            p, roll ? turn_titles::kRoll : turn_titles::kEndTurn, 45, 1680, 990, 98,
            [this] { Act(S(docs_.room, "phase") == "roll" ? "roll" : "end"); }, true, true);
    } else {
        Button(
            p, "منتظر حرکت بازیکن…", 45, 1680, 990, 98, [] {}, true, false);
    }

    // The bottom row: deeds, story, menu.
    Button(p, "دارایی\u200cها", 45, 1810, 310, 76, [this] { Assets(); });
    Button(p, "رویدادها", 380, 1810, 310, 76, [this] { Events(); });
    Button(p, "منوی بازی", 715, 1810, 320, 76, [this] { GameMenu(); });

    // An offer addressed to the player opens over the finished screen, and again after every
    //    rebuild for as long as the room holds it.
    const Json* trade = Object(r, "trade");
    if (trade && own && S(trade, "to") == me) TradeResponse(*trade);
}

}  // namespace app
