// Bad input of every kind: a 4xx answer with an error text, no crash, no changed row.
#include "ServerHarness.h"

namespace servertest {
namespace {

using BadInputTest = ServerTest;

// Sets up a running game and an open lobby, dumps the database, then sends a table of malformed,
// misdirected or refused requests as raw text. Each answer is checked for its status and an error
// text as it arrives. The rows are compared once after the loop, so a difference there points to
// the table as a whole, not to one case.
TEST_F(BadInputTest, EveryBadRequestGetsA4xxWithAnErrorAndChangesNothing) {
    std::string host = SignUp("میزبان"), guest = SignUp("مهمان");
    json room = PrivateRoom(host, {guest}, 10);
    std::string id = room["id"];
    // The action cases and the 409 for a second start depend on this game really running, so the
    // test stops here if the start is refused.
    ASSERT_EQ(Post("/api/rooms/" + id + "/start", json::object(), host).status, 200);
    std::string lobbyHost = SignUp("لابی");
    // A second room that is never started. The join without a password names it, so the missing
    // password is the reason for the 400 and not the state of the room.
    json lobby = PrivateRoom(lobbyHost, {}, 0);

    // 5000 opening brackets that are never closed. With the wrapper around them the body is 5011
    // bytes, far below 64 KiB, so the answer must come from the parser as 400 and not from the
    // size limit as 413.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "[";
    std::string action = "/api/rooms/" + id + "/action";
    // Neighbouring cases sit on both sides of a limit. The name of 10,000 characters makes a body
    // of about 10 KB, which is read and refused as a name (400); 70,000 characters pass 65,536
    // bytes and are refused for size (413). The fee 18446744073709551615 is the largest unsigned
    // 64-bit number, too big for a signed one, and 10.0 is refused although 10 is a fee in use
    // here.
    struct Case {
        const char* what;
        std::string method, path, body;
        // True sends the host's token, so a case fails for its input and not with a 401. The
        // sign-up cases need no token and send none.
        bool signedIn;
        // Zero serves the cases where more than one refusal is acceptable, such as an encoded
        // slash in a room id, which may count as a bad id or as an unknown path.
        int status;  // 0: any 4xx
    } cases[] = {
        {"not JSON", "POST", "/api/auth/guest", "name=ali", false, 400},
        {"JSON array", "POST", "/api/auth/guest", "[\"ali\"]", false, 400},
        {"truncated JSON", "POST", "/api/auth/guest", "{\"name\":\"ali\"", false, 400},
        {"name of a wrong type", "POST", "/api/auth/guest", R"({"name":5})", false, 400},
        {"name missing", "POST", "/api/auth/guest", "{}", false, 400},
        {"blank name", "POST", "/api/auth/guest", R"({"name":"   "})", false, 400},
        {"name of 10,000 characters", "POST", "/api/auth/guest",
         json{{"name", std::string(10000, 'x')}}.dump(), false, 400},
        {"name with a control character", "POST", "/api/auth/guest", R"({"name":"a\u0007b"})", false, 400},
        {"name with a line break", "POST", "/api/auth/guest", R"({"name":"a\nb"})", false, 400},
        {"name with a direction override", "POST", "/api/auth/guest", R"({"name":"a\u202eb"})", false, 400},
        {"invalid UTF-8", "POST", "/api/auth/guest", "{\"name\":\"\xff\xfe\"}", false, 400},
        {"body over 64 KiB", "POST", "/api/auth/guest", json{{"name", std::string(70000, 'x')}}.dump(), false,
         413},
        {"deep nesting", "POST", action, "{\"action\":" + deep + "}", true, 400},
        {"unknown path", "GET", "/api/nowhere", "", true, 404},
        {"unknown path outside the API", "GET", "/", "", true, 404},
        {"trailing slash", "GET", "/api/me/", "", true, 404},
        {"wrong method", "DELETE", "/api/me", "", true, 405},
        {"GET of a POST endpoint", "GET", "/api/daily", "", true, 405},
        {"POST of a GET endpoint", "POST", "/api/wallet", "{}", true, 405},
        {"PUT", "PUT", "/api/rooms", "{}", true, 405},
        {"room id with an encoded slash", "GET", "/api/rooms/AB%2FCD", "", true, 0},
        {"room id with SQL", "GET", "/api/rooms/x'%20OR%20'1'='1", "", true, 400},
        {"room id with SQL in an action", "POST", "/api/rooms/1;DROP%20TABLE%20rooms/action",
         R"({"action":"roll"})", true, 400},
        {"room id with a NUL", "GET", "/api/rooms/AB%00CD", "", true, 400},
        {"room id too long", "GET", "/api/rooms/" + std::string(100, 'A'), "", true, 400},
        {"empty room id", "POST", "/api/rooms//start", "{}", true, 0},
        {"unknown room verb", "POST", "/api/rooms/" + id + "/explode", "{}", true, 404},
        {"unknown room", "GET", "/api/rooms/QQQQQQQQ", "", true, 404},
        {"fee as text", "POST", "/api/rooms", R"({"mode":"quick","fee":"10","public":false})", true, 400},
        {"fee not offered", "POST", "/api/rooms", R"({"mode":"quick","fee":15,"public":false})", true, 400},
        {"fee with a fraction", "POST", "/api/rooms", R"({"mode":"quick","fee":10.0,"public":false})", true,
         400},
        {"negative fee", "POST", "/api/rooms", R"({"mode":"quick","fee":-10,"public":false})", true, 400},
        {"huge fee", "POST", "/api/rooms", R"({"mode":"quick","fee":18446744073709551615,"public":false})",
         true, 400},
        {"fee missing", "POST", "/api/rooms", R"({"mode":"quick","public":false})", true, 400},
        {"public as text", "POST", "/api/rooms", R"({"mode":"quick","fee":0,"public":"false"})", true, 400},
        {"public room asked of the private endpoint", "POST", "/api/rooms",
         R"({"mode":"quick","fee":0,"public":true})", true, 400},
        {"unknown mode", "POST", "/api/rooms", R"({"mode":"fast","fee":0,"public":false})", true, 400},
        {"mode null", "POST", "/api/solo", R"({"mode":null})", true, 400},
        {"mode missing", "POST", "/api/match", "{}", true, 400},
        {"mode of another case", "POST", "/api/solo", R"({"mode":"Quick"})", true, 400},
        {"join code as number", "POST", "/api/join", R"({"roomId":5,"password":"123456"})", true, 400},
        {"join without password", "POST", "/api/join", json{{"roomId", lobby["id"]}}.dump(), true, 400},
        {"join code with SQL", "POST", "/api/join", R"({"roomId":"' OR 1=1 --","password":"' OR 1=1 --"})",
         true, 403},
        {"action missing", "POST", action, "{}", true, 400},
        {"action of a wrong type", "POST", action, R"({"action":5})", true, 400},
        {"unknown action", "POST", action, R"({"action":"fly"})", true, 0},
        {"bid amount as text", "POST", action, R"({"amount":"lots","action":"bid"})", true, 0},
        {"build without a tile", "POST", action, R"({"action":"build"})", true, 0},
        {"build on tile 99", "POST", action, R"({"tile":99,"action":"build"})", true, 0},
        {"trade with a wrong target", "POST", action,
         R"({"tile":1,"target":7,"takeCash":-5,"action":"trade"})", true, 0},
        {"action as an array", "POST", action, "[]", true, 400},
        {"start of a running game", "POST", "/api/rooms/" + id + "/start", "{}", true, 409},
        {"daily with a broken body", "POST", "/api/daily", "{", true, 400},
    };
    // Taken after the whole setup, because the sign-ups, both rooms and the start write rows
    // themselves. Anything added to the setup belongs above this line.
    std::string before = DumpDatabase();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The body goes out as text, not as a json value, so broken JSON and invalid UTF-8 reach
        // the server byte for byte.
        Reply r = Send(c.method, c.path, c.body, c.signedIn ? host : "");
        if (c.status)
            EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        else
            EXPECT_TRUE(r.status >= 400 && r.status < 500) << c.what << ": " << r.status << " " << r.text;
        // Holds for every row of the table, including the 404, 405 and 413 answers that are given
        // before an endpoint looks at the body.
        EXPECT_FALSE(r.Error().empty()) << c.what << ": " << r.text;
    }
    EXPECT_EQ(DumpDatabase(), before);
    // Still serving.
    EXPECT_EQ(Get("/api/me", host).status, 200);
    // The bad actions were aimed at this room, so it must still be readable by its host
    // afterwards.
    EXPECT_EQ(Get("/api/rooms/" + id, host).status, 200);
}

}  // namespace
}  // namespace servertest
