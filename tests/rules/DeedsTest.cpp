// Buying, auctions, buildings, mortgages and sell offers.
#include <gtest/gtest.h>

#include <functional>

#include "Fixture.h"

namespace rules::testing {
namespace {

// Seat 0 rolls onto the unowned street at 6 (price 100) and is offered it.
Game Offered(int players = 3, int bots = 0) {
    // From tile 0, the 2 and 4 lead to tile 6. The checks are EXPECT because gtest's ASSERT
    // returns without a value, which does not compile in a function that returns a Game.
    Game g = MakeGame(players, bots);
    EXPECT_TRUE(RollDice(g, 2, 4).ok);
    EXPECT_EQ(g.offered, 6);
    return g;
}

// Runs an action that must be refused: it answers this error and changes nothing.
void Refused(Game& g, int seat, const json& action, const std::string& error) {
    // Dump writes the whole game as JSON, so comparing the two texts catches a half-applied action
    // in whatever ToJson stores, not only in the fields a test thinks of.
    std::string before = Dump(g);
    Outcome out = Do(g, seat, action);
    EXPECT_FALSE(out.ok) << action.dump();
    EXPECT_EQ(out.error, error) << action.dump();
    EXPECT_EQ(Dump(g), before) << action.dump();
}

TEST(Buying, BuyPaysThePriceAndOffersOnlyOnce) {
    Game g = Offered();
    json room;
    room = RoomView(g);
    EXPECT_EQ(room["offered"], 6);
    EXPECT_EQ(room["phase"], "buy");
    // An open offer blocks both ending the turn and rolling, with the same answer. Seat 1 is
    // refused because of the turn, although the street is still for sale.
    Refused(g, 0, Action("end"), "ابتدا ملک را بخرید یا به مزایده بگذارید.");
    Refused(g, 0, Action("roll"), "ابتدا ملک را بخرید یا به مزایده بگذارید.");
    Refused(g, 1, Action("buy"), "نوبت شما نیست.");
    ASSERT_TRUE(Do(g, 0, Action("buy")).ok);
    EXPECT_EQ(g.players[0].cash, 1400);
    EXPECT_EQ(g.deeds[6].owner, 0);
    EXPECT_STREQ(PhaseName(g.phase), "act");
    room = RoomView(g);
    EXPECT_TRUE(room["offered"].is_null());
    EXPECT_EQ(room["deeds"]["6"], (json{{"owner", "p0"}, {"level", 0}, {"mortgaged", false}}));
    Refused(g, 0, Action("buy"), "ملکی برای خرید پیشنهاد نشده است.");

    // One unit short of the price of 100 pins the boundary. The refusal also has to leave the
    // offer open, since the dump must not change.
    Game poor = Offered();
    poor.players[0].cash = 99;
    Refused(poor, 0, Action("buy"), "اعتبار کافی نیست.");
}

TEST(Auction, Paths) {
    // Each row plays its moves in order and may then let time pass. When owner is kBank nothing
    // was sold, and ownerCash is ignored.
    struct Case {
        const char* name;
        std::vector<std::pair<int, json>> moves;  // seat, action
        int64_t tickAt;                           // 0: no tick
        int owner;
        int ownerCash;
    };
    const json pass = Action("pass");
    auto bid = [](int amount) { return json{{"amount", amount}, {"action", "bid"}}; };
    // The auction opens at kStart, so 16 seconds later its deadline has passed when nobody has bid
    // since the opening. A late bid would move that deadline.
    const int64_t late = kStart + 16'000;
    // Cash afterwards is 1500 less the winning bid, as in 1500 - 80 = 1420 for "outbid". An
    // auction ends as soon as the highest bidder is the only one who has not passed. With no bid
    // yet, the last seat left keeps its chance, so a bid of 10 wins at once and leaves 1490.
    const Case cases[] = {
        {"everyone passes", {{0, pass}, {1, pass}, {2, pass}}, 0, kBank, 0},
        {"one bidder left", {{1, bid(50)}, {0, pass}, {2, pass}}, 0, 1, 1450},
        {"outbid", {{1, bid(50)}, {2, bid(80)}, {1, pass}, {0, pass}}, 0, 2, 1420},
        {"deadline sells", {{2, bid(30)}}, late, 2, 1470},
        {"deadline without a bid", {{1, pass}}, late, kBank, 0},
        {"the one left may still bid", {{1, pass}, {2, pass}, {0, bid(10)}}, 0, 0, 1490},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = Offered();
        ASSERT_TRUE(Do(g, 0, Action("auction")).ok);
        json room;
        room = RoomView(g);
        // The whole object is compared, so an additional key in the auction record would fail too.
        // A bid of 0 stands for no bid yet.
        EXPECT_EQ(room["auction"], (json{{"tile", 6}, {"bid", 0}}));
        for (const auto& [seat, action] : c.moves)
            ASSERT_TRUE(Do(g, seat, action).ok) << c.name << action.dump();
        if (c.tickAt) Tick(g, c.tickAt, TestSettings());
        EXPECT_FALSE(g.auction.active) << c.name;
        EXPECT_EQ(g.deeds[6].owner, c.owner) << c.name;
        if (c.owner != kBank) {
            EXPECT_EQ(g.players[c.owner].cash, c.ownerCash) << c.name;
        }
        EXPECT_STREQ(PhaseName(g.phase), "act") << c.name;
        // The 2 and 4 are no double, so once the auction is over seat 0 has nothing left to do and
        // may end the turn, whoever got the street.
        EXPECT_TRUE(Do(g, 0, Action("end")).ok) << c.name;
    }
}

TEST(Auction, RefusedBids) {
    Game g = Offered();
    ASSERT_TRUE(Do(g, 0, Action("auction")).ok);
    ASSERT_TRUE(Do(g, 1, json{{"amount", 40}, {"action", "bid"}}).ok);
    // With 100 in cash, the bid of 101 below is the smallest one this seat cannot pay.
    g.players[2].cash = 100;
    // The amount is a json value rather than an int, so that text, fractions, null and arrays can
    // be sent as a client might send them.
    auto bid = [](json amount) { return json{{"amount", amount}, {"action", "bid"}}; };
    Refused(g, 2, bid(40), "پیشنهاد باید از بالاترین پیشنهاد بیشتر باشد.");
    Refused(g, 2, bid(101), "اعتبار کافی نیست.");
    Refused(g, 2, bid("50"), "مبلغ معتبر نیست.");
    Refused(g, 2, bid(50.5), "مبلغ معتبر نیست.");
    Refused(g, 2, bid(nullptr), "مبلغ معتبر نیست.");
    Refused(g, 2, bid(json::array()), "مبلغ معتبر نیست.");
    // 2^63 is one more than the largest int64_t. Read as a signed number it would turn negative,
    // so the expected answer is the one for too little credit, not the one for a bid that is too
    // low.
    Refused(g, 2, bid(uint64_t{1} << 63), "اعتبار کافی نیست.");
    Refused(g, 2, json{{"action", "bid"}}, "مبلغ معتبر نیست.");
    // The highest bidder can neither raise their own bid nor pass. Letting them pass would leave a
    // standing bid with nobody behind it.
    Refused(g, 1, bid(60), "بالاترین پیشنهاد از آن شماست.");
    Refused(g, 1, Action("pass"), "بالاترین پیشنهاد از آن شماست.");
    Refused(g, 0, Action("end"), "مزایده در جریان است.");
    Refused(g, 0, Action("roll"), "مزایده در جریان است.");
    ASSERT_TRUE(Do(g, 2, Action("pass")).ok);
    Refused(g, 2, bid(60), "شما از این مزایده انصراف داده\u200cاید.");
    g.players[0].out = true;
    Refused(g, 0, bid(60), "شما دیگر در بازی نیستید.");

    // A bid restarts the auction's own clock.
    Game h = Offered();
    ASSERT_TRUE(Do(h, 0, Action("auction")).ok);
    ASSERT_TRUE(Do(h, 1, json{{"amount", 10}, {"action", "bid"}}, kStart + 10'000).ok);
    // The bid came at 10 seconds. Counted from the opening the auction would be over at 16
    // seconds, as in the deadline rows of Paths, but counted from the bid it runs until 25.
    Tick(h, kStart + 16'000, TestSettings());
    EXPECT_TRUE(h.auction.active);
    Tick(h, kStart + 25'000, TestSettings());
    EXPECT_EQ(h.deeds[6].owner, 1);

    Game none = MakeGame(2);
    Refused(none, 0, Action("pass"), "مزایده\u200cای در جریان نیست.");
    Refused(none, 0, json{{"amount", 5}, {"action", "bid"}}, "مزایده\u200cای در جریان نیست.");
}

// The double's extra roll must survive the auction. With both seats passing the street stays
// unsold, and the phase goes back to "roll" instead of "act".
TEST(Auction, AfterADoubleThePlayerRollsAgain) {
    Game g = MakeGame(2);
    ASSERT_TRUE(RollDice(g, 3, 3).ok);  // 6, offered
    ASSERT_TRUE(Do(g, 0, Action("auction")).ok);
    ASSERT_TRUE(Do(g, 0, Action("pass")).ok);
    ASSERT_TRUE(Do(g, 1, Action("pass")).ok);
    EXPECT_STREQ(PhaseName(g.phase), "roll");
}

TEST(Building, EvenlyOnCompleteGroupsUpToTheHotel) {
    Game g = MakeGame(2);
    OwnGroup(g, 1, 0);  // 6, 8, 9: building cost 50
    ASSERT_EQ(BuildCost(6), 50);
    auto build = [](json tile) { return json{{"tile", tile}, {"action", "build"}}; };
    auto sell = [](json tile) { return json{{"tile", tile}, {"action", "sell"}}; };
    ASSERT_TRUE(Do(g, 0, build(6)).ok);
    EXPECT_EQ(g.players[0].cash, 1450);
    // Tile 6 has one house while 8 and 9 have none, so a second one here would put the group two
    // levels apart.
    Refused(g, 0, build(6), "ساخت باید یکنواخت باشد.");
    Refused(g, 0, sell(8), "ساختمانی برای فروش نیست.");
    // Each round lifts the tiles still at that level by one. Tile 6 already has its first house,
    // so round 0 builds only on 8 and 9. That makes 1 + 2 + 4 x 3 = 15 builds, the 15 x 50 checked
    // below.
    for (int round = 0; round < 5; ++round)
        for (int tile : {6, 8, 9})
            if (g.deeds[tile].level == round) {
                ASSERT_TRUE(Do(g, 0, build(tile)).ok) << tile;
            }
    EXPECT_EQ(g.deeds[6].level, 5);
    EXPECT_EQ(g.deeds[9].level, 5);
    EXPECT_EQ(g.players[0].cash, 1500 - 15 * 50);
    Refused(g, 0, build(8), "این ملک هتل دارد.");
    // A sale returns half the building cost, 25 of 50. Tile 6 drops to 4 while 8 and 9 stay at 5,
    // so another sale on 6 must wait for the others.
    ASSERT_TRUE(Do(g, 0, sell(6)).ok);
    EXPECT_EQ(g.players[0].cash, 1500 - 15 * 50 + 25);
    Refused(g, 0, sell(6), "فروش باید یکنواخت باشد.");
    ASSERT_TRUE(Do(g, 0, sell(8)).ok);
    // Tile 9 still has its hotel here, so it cannot be mortgaged until the group's buildings are
    // sold.
    Refused(g, 0, TileAction("mortgage", 9), "ابتدا ساختمان\u200cهای این گروه را بفروشید.");
    Refused(g, 1, build(9), "این ملک از آن شما نیست.");
}

TEST(Building, RefusedBuilds) {
    struct Case {
        const char* name;
        std::function<void(Game&)> setup;
        // Kept as json so that the rows can also pass text and a float. Even 6.0 is refused,
        // although it equals a valid tile number.
        json tile;
        const char* error;
    };
    const Case cases[] = {
        {"incomplete group",
         [](Game& g) {
             // Group 2 also contains tile 14, which stays unowned, so the group is incomplete.
             Own(g, 11, 0);
             Own(g, 13, 0);
         },
         11, "برای ساخت، گروه رنگی باید کامل باشد."},
        {"mortgage in the group",
         [](Game& g) {
             OwnGroup(g, 2, 0);
             // The mortgage is on 14 while the build is tried on 11: one mortgaged deed blocks the
             // entire group.
             g.deeds[14].mortgaged = true;
         },
         11, "ملکی از این گروه در رهن است."},
        {"station", [](Game& g) { Own(g, 5, 0); }, 5, "روی این ملک نمی\u200cشود ساخت."},
        {"someone else's", [](Game& g) { OwnGroup(g, 4, 1); }, 21, "این ملک از آن شما نیست."},
        {"no credit",
         [](Game& g) {
             OwnGroup(g, 7, 0);
             g.players[0].cash = 199;
         },
         37, "اعتبار کافی نیست."},
        {"tile 40", [](Game&) {}, 40, "خانه نامعتبر است."},
        {"tile -1", [](Game&) {}, -1, "خانه نامعتبر است."},
        {"tile as text", [](Game& g) { OwnGroup(g, 1, 0); }, "6", "خانه نامعتبر است."},
        {"tile as float", [](Game& g) { OwnGroup(g, 1, 0); }, 6.0, "خانه نامعتبر است."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = MakeGame(2);
        c.setup(g);
        Refused(g, 0, json{{"tile", c.tile}, {"action", "build"}}, c.error);
    }
    // An action without any tile key gets the same answer as one with a bad tile.
    Game g = MakeGame(2);
    Refused(g, 0, json{{"action", "build"}}, "خانه نامعتبر است.");
}

TEST(Mortgage, PaysHalfAndRedeemsForTenPercentMore) {
    Game g = MakeGame(2);
    OwnGroup(g, 1, 0);
    ASSERT_TRUE(Do(g, 0, TileAction("mortgage", 9)).ok);  // price 120
    EXPECT_TRUE(g.deeds[9].mortgaged);
    EXPECT_EQ(g.players[0].cash, 1560);
    json room;
    room = RoomView(g);
    EXPECT_EQ(room["deeds"]["9"]["mortgaged"], true);
    Refused(g, 0, TileAction("build", 6), "ملکی از این گروه در رهن است.");
    // Redeeming costs the 60 that was paid out plus a tenth, 66 in all. 65 is refused and 66
    // leaves exactly 0. The same "mortgage" action does both, depending on the deed's present
    // state.
    g.players[0].cash = 65;
    Refused(g, 0, TileAction("mortgage", 9), "اعتبار کافی نیست.");
    g.players[0].cash = 66;
    ASSERT_TRUE(Do(g, 0, TileAction("mortgage", 9)).ok);
    EXPECT_FALSE(g.deeds[9].mortgaged);
    EXPECT_EQ(g.players[0].cash, 0);
    Refused(g, 1, TileAction("mortgage", 9), "این ملک از آن شما نیست.");
    // Stations and utilities mortgage too.
    Own(g, 12, 0);
    // Cash was 0 after the redemption, so the 75 is entirely the utility's mortgage.
    ASSERT_TRUE(Do(g, 0, TileAction("mortgage", 12)).ok);
    EXPECT_EQ(g.players[0].cash, 75);
}

json Offer(int tile, json target, json takeCash) {
    // Target and price are json so that RefusedOffers can send wrong types through the same
    // helper.
    return json{{"tile", tile}, {"target", target}, {"takeCash", takeCash}, {"action", "trade"}};
}

TEST(Offers, AcceptMovesCreditAndDeedWithItsMortgage) {
    Game g = MakeGame(3);
    Own(g, 5, 0, 0, true);
    ASSERT_TRUE(Do(g, 0, Offer(5, "p1", 120)).ok);
    json room;
    room = RoomView(g);
    EXPECT_EQ(room["trade"], (json{{"to", "p1"}, {"giveTile", 5}, {"takeCash", 120}, {"giveCash", 0}}));
    // Only the seat the offer is addressed to may accept it. A third player and the seller get the
    // same refusal.
    Refused(g, 2, Action("acceptTrade"), "پیشنهادی برای شما نیست.");
    Refused(g, 0, Action("acceptTrade"), "پیشنهادی برای شما نیست.");
    ASSERT_TRUE(Do(g, 1, Action("acceptTrade")).ok);
    // The 120 moves from buyer to seller, 1500 + 120 and 1500 - 120. The deed keeps its mortgage
    // under the new owner.
    EXPECT_EQ(g.players[0].cash, 1620);
    EXPECT_EQ(g.players[1].cash, 1380);
    EXPECT_EQ(g.deeds[5].owner, 1);
    EXPECT_TRUE(g.deeds[5].mortgaged);
    room = RoomView(g);
    EXPECT_TRUE(room["trade"].is_null());

    Game r = MakeGame(3);
    Own(r, 5, 0);
    ASSERT_TRUE(Do(r, 0, Offer(5, "p2", 0)).ok);
    ASSERT_TRUE(Do(r, 2, Action("rejectTrade")).ok);
    EXPECT_FALSE(r.trade.active);
    EXPECT_EQ(r.deeds[5].owner, 0);
    EXPECT_EQ(r.players[2].cash, 1500);
}

TEST(Offers, RefusedOffers) {
    Game g = MakeGame(3);
    Own(g, 5, 0);
    // One house on each tile of the group makes tile 8 unsellable further down, while station 5
    // remains free to offer.
    OwnGroup(g, 1, 0, 1);
    g.players[2].out = true;
    Refused(g, 0, Offer(5, "p0", 10), "بازیکن مقصد معتبر نیست.");
    Refused(g, 0, Offer(5, "zz", 10), "بازیکن مقصد معتبر نیست.");
    Refused(g, 0, Offer(5, 1, 10), "بازیکن مقصد معتبر نیست.");
    Refused(g, 0, Offer(5, "p2", 10), "بازیکن مقصد معتبر نیست.");
    Refused(g, 0, Offer(5, "p1", -1), "مبلغ معتبر نیست.");
    Refused(g, 0, Offer(5, "p1", "5"), "مبلغ معتبر نیست.");
    // 2^40 does not fit in 32 bits, and cutting it down to them would give 0, a valid price. It
    // has to be refused before any narrowing.
    Refused(g, 0, Offer(5, "p1", int64_t{1} << 40), "مبلغ معتبر نیست.");
    Refused(g, 0, Offer(15, "p1", 10), "این ملک از آن شما نیست.");
    Refused(g, 0, Offer(8, "p1", 10), "ابتدا ساختمان\u200cهای این گروه را بفروشید.");
    // An offer above the buyer's cash of 1500 is allowed. Credit is checked on acceptance, and
    // that refusal leaves the offer standing.
    ASSERT_TRUE(Do(g, 0, Offer(5, "p1", 2000)).ok);
    Refused(g, 0, Offer(5, "p1", 10), "یک پیشنهاد دیگر در انتظار پاسخ است.");
    Refused(g, 1, Action("acceptTrade"), "اعتبار کافی نیست.");
    Refused(g, 0, Action("rejectTrade"), "پیشنهادی برای شما نیست.");
}

TEST(Offers, ImpossibleOffersAreDropped) {
    struct Case {
        const char* name;
        // An ASSERT inside one of these lambdas returns only from the lambda, so the checks after
        // the call still run.
        std::function<void(Game&)> after;
    };
    const Case cases[] = {
        {"the seller builds in the group", [](Game& g) { ASSERT_TRUE(Do(g, 0, TileAction("build", 8)).ok); }},
        {"the seller leaves", [](Game& g) { Surrender(g, "p0", kStart, TestSettings()); }},
        {"the buyer leaves", [](Game& g) { Surrender(g, "p1", kStart, TestSettings()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game g = MakeGame(3);
        OwnGroup(g, 1, 0);
        ASSERT_TRUE(Do(g, 0, Offer(6, "p1", 100)).ok);
        // The offer for tile 6 was valid when made. A building on 8, or either party leaving,
        // makes it impossible, and it must be dropped at once, without a Tick, and logged.
        c.after(g);
        EXPECT_FALSE(g.trade.active) << c.name;
        EXPECT_TRUE(LogHas(g, "دیگر ممکن نیست")) << c.name;
    }
}

TEST(Offers, ComputerPlayersAnswerByValueAndUnansweredOffersLapse) {
    // The computer player pays up to the deed's price: 200 is accepted and 201 is not.
    for (auto [price, accepted] : {std::pair{150, true}, std::pair{200, true}, std::pair{201, false}}) {
        Game g = MakeGame(2, 1);
        Own(g, 5, 0);  // a station, price 200
        ASSERT_TRUE(Do(g, 0, Offer(5, "p1", price)).ok);
        // An offer to a computer player is due immediately, so the Tick at kStart answers it.
        EXPECT_EQ(NextEventMs(g), kStart);
        EXPECT_TRUE(Tick(g, kStart, TestSettings()));
        EXPECT_FALSE(g.trade.active);
        EXPECT_EQ(g.deeds[5].owner, accepted ? 1 : 0) << price;
    }
    Game g = MakeGame(2);
    Own(g, 5, 0);
    ASSERT_TRUE(Do(g, 0, Offer(5, "p1", 100)).ok);
    // Here seat 1 is a person who never answers. The offer is still open one millisecond before 30
    // seconds and lapses at exactly 30, leaving the deed with the seller.
    Tick(g, kStart + 29'999, TestSettings());
    EXPECT_TRUE(g.trade.active);
    Tick(g, kStart + 30'000, TestSettings());
    EXPECT_FALSE(g.trade.active);
    EXPECT_EQ(g.deeds[5].owner, 0);
}

}  // namespace
}  // namespace rules::testing
