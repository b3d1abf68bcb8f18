// Compressed answers: bodies put together from cached pieces decode to the plain text, and
// the server sends them to the clients that ask for them, and only to those.
#include <zlib.h>

#include "ServerHarness.h"
#include "server/http/Compression.h"
#include "server/http/HttpMessage.h"

namespace servertest {
namespace {

// Decodes a gzip (windowBits 31) or zlib (15) stream; empty with `ok` false when it is broken.
std::string Inflate(const std::string& data, int windowBits, bool& ok) {
    // Zeroed because inflateInit2 reads the allocator fields and the input fields; null allocators
    // select zlib's own.
    z_stream z{};
    // 15 stands for a 32 KiB window, and adding 16 makes zlib demand a gzip wrapper. Neither value
    // detects the format, so a body in the wrong wrapper fails here.
    inflateInit2(&z, windowBits);
    // One fixed buffer of 1 MiB, filled by a single call. The largest text in these tests is about
    // 348 KB; one that outgrew the buffer would be reported as broken.
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // All the input and room for all the output are there at once, so one call with Z_FINISH must
    // reach the end of the stream.
    int r = inflate(&z, Z_FINISH);
    ok = r == Z_STREAM_END && z.avail_in == 0;  // the checksum is checked, nothing trails
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return ok ? out : std::string();
}

// Mixes plain text with pieces compressed beforehand, one used twice and one empty, and expects a
// single valid stream. The same pieces go into both codings, whose trailers carry different
// checksums (CRC-32 for gzip, Adler-32 for zlib).
TEST(CompressionTest, PiecesAndPlainTextDecodeToTheirWhole) {
    std::string big;
    // Each entry is 9 bytes for the word and its space, 1 to 3 digits and a comma. The numbers run
    // through 0 to 999 nine times, which makes 116,010 bytes in all.
    for (int i = 0; i < 9000; ++i) big += "خانه " + std::to_string(i * 7919 % 1000) + ",";
    ASSERT_GT(big.size(), 65535u);  // more than one stored block
    server::DeflatedPiece piece = server::Deflate(big), empty = server::Deflate("");
    for (auto [coding, bits] :
         {std::pair{server::Coding::Gzip, 31}, std::pair{server::Coding::Deflate, 15}}) {
        server::CompressedBody body(coding);
        body.Plain("{\"head\":");
        body.Piece(piece);
        body.Piece(empty);
        body.Plain(big);
        body.Plain("");
        body.Piece(piece);
        body.Plain("}");
        bool ok = false;
        // Inflate sets `ok`, so this line has to come before the check of it.
        EXPECT_EQ(Inflate(body.Finish(), bits, ok), "{\"head\":" + big + big + big + "}");
        EXPECT_TRUE(ok) << server::CodingName(coding);
        EXPECT_EQ(Inflate(server::Compress(big, coding), bits, ok), big);
        // Decoding alone would also accept text that was merely stored; the bound of about 29,000
        // bytes shows that it was really compressed.
        EXPECT_LT(server::Compress(big, coding).size(), big.size() / 4);
    }
}

// The table fixes the rules: gzip wins over deflate in either order, q=0 refuses a coding while
// 0.001 still accepts it, names match whole and in any case, and `*` stands for what is not named,
// so "*, gzip;q=0" leaves deflate.
TEST(CompressionTest, TheCodingFollowsAcceptEncoding) {
    using server::Coding;
    struct Case {
        const char* header;
        Coding coding;
    } cases[] = {
        {"", Coding::Identity},
        {"gzip", Coding::Gzip},
        {"GZIP", Coding::Gzip},
        {"deflate", Coding::Deflate},
        {"deflate, gzip", Coding::Gzip},
        {"br, deflate;q=0.5", Coding::Deflate},
        {"gzip;q=0", Coding::Identity},
        {"gzip; q=0.000, deflate", Coding::Deflate},
        {"gzip;q=0.001", Coding::Gzip},
        {"br", Coding::Identity},
        {"*", Coding::Gzip},
        {"*, gzip;q=0", Coding::Deflate},
        {"xgzip, gzipx", Coding::Identity},
    };
    for (const Case& c : cases) EXPECT_EQ(server::ChooseCoding(c.header), c.coding) << c.header;
}

using CompressedAnswerTest = ServerTest;

TEST_F(CompressedAnswerTest, RoomPollsAreCompressedForClientsThatTakeIt) {
    std::string token = SignUp("ماهان");
    Reply solo = Post("/api/solo", {{"mode", "quick"}}, token);
    ASSERT_EQ(solo.status, 200) << solo.text;
    std::string path = "/api/rooms/" + solo.body["room"]["id"].get<std::string>();
    // The room of a game carries the board too: the document is large.
    httplib::Client client("127.0.0.1", Port());
    client.set_read_timeout(10);
    // Without this the client could decode the body itself, and the size and Inflate checks below
    // would see plain text.
    client.set_decompress(false);
    auto fetch = [&](const std::string& acceptEncoding) {
        httplib::Headers h{{"Authorization", "Bearer " + token}};
        if (!acceptEncoding.empty()) h.emplace("Accept-Encoding", acceptEncoding);
        return client.Get(path, h);
    };
    auto plain = fetch("");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->get_header_value("Content-Encoding"), "");
    // Sent with the uncompressed answer too, so that a shared cache does not hand it to a client
    // that asked for another coding, or the reverse.
    EXPECT_EQ(plain->get_header_value("Vary"), "Accept-Encoding");
    json expected = json::parse(plain->body);
    ASSERT_TRUE(expected["board"].is_array());
    // The clock differs in every answer, so it is taken out of both sides. The rest must be equal,
    // which also requires that the room does not change between the fetches.
    expected.erase("serverNow");
    for (auto [accept, bits] :
         {std::pair{"gzip", 31}, std::pair{"deflate", 15}, std::pair{"gzip, deflate", 31}}) {
        for (int twice = 0; twice < 2; ++twice) {  // the second from the cached piece
            auto r = fetch(accept);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->get_header_value("Content-Encoding"), bits == 31 ? "gzip" : "deflate");
            EXPECT_LT(r->body.size(), plain->body.size() / 3) << accept;
            bool ok = false;
            // Parsing without exceptions turns the empty text of a failed Inflate into a discarded
            // value, so the two checks below report it before `got` is indexed.
            json got = json::parse(Inflate(r->body, bits, ok), nullptr, false);
            EXPECT_TRUE(ok) << accept;
            ASSERT_TRUE(got.is_object()) << accept;
            EXPECT_TRUE(got["serverNow"].is_string());
            got.erase("serverNow");
            EXPECT_EQ(got, expected) << accept;
        }
    }
    // Refused or unknown codings get the plain text; so do short answers.
    EXPECT_EQ(fetch("gzip;q=0")->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(fetch("br")->get_header_value("Content-Encoding"), "");
    httplib::Headers h{{"Authorization", "Bearer " + token}, {"Accept-Encoding", "gzip"}};
    // The request offers gzip, yet the short error comes back plain and can be parsed as it is.
    auto unknown = client.Get("/api/nowhere", h);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->get_header_value("Content-Encoding"), "");
    EXPECT_FALSE(json::parse(unknown->body)["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace servertest
