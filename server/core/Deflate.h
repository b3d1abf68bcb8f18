#pragma once
// Answers compressed in gzip or deflate, for the clients that accept it (which coding an
// answer takes is the HTTP layer's choice: server/http/Compression.h). The one gzip and
// deflate of the server: the answers, the rooms' texts and the static files all come here.
//
// The poll every player sends is mostly the room's own text, the same for every reader of
// that version of the room. That part is compressed once (a DeflatedPiece: deflate blocks
// that end on a byte boundary and are not the stream's last) and each answer is put together
// around it: its own few bytes (the time, the player's profile) as a stored block, the cached
// pieces as they are, and the stream's checksum combined from the pieces' own. No answer is
// compressed again for each request.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

// How an answer's body is coded. Brotli is only ever sent ready-made, as a build left it
// beside a static file; the others are made here.
enum class Coding { Identity, Gzip, Deflate, Brotli };

// "gzip", "deflate", "br" or "".
const char* CodingName(Coding coding);

struct DeflatedPiece {
    std::string bytes;   // raw deflate blocks, byte-aligned, none of them final
    uint32_t crc = 0;    // CRC-32 of the text
    uint32_t adler = 1;  // Adler-32 of the text
    size_t length = 0;   // of the text
};

DeflatedPiece Deflate(std::string_view text);

// One compressed body, built from its parts in order.
class CompressedBody {
  public:
    explicit CompressedBody(Coding coding);
    // Text of this answer alone, sent in stored blocks.
    void Plain(std::string_view text);
    void Piece(const DeflatedPiece& piece);
    std::string Finish();

  private:
    void Account(uint32_t crc, uint32_t adler, size_t length);

    Coding coding_;
    std::string out_;
    uint32_t crc_ = 0;
    uint32_t adler_ = 1;
    uint64_t length_ = 0;
};

// How hard Compress works: quick for what is compressed as it goes out, best for what is
// compressed once and kept (a static file).
enum class Effort { Quick, Best };

// `text` whole in `coding` (gzip or deflate), as one stream (for answers that are not shared,
// and files).
std::string Compress(std::string_view text, Coding coding, Effort effort = Effort::Quick);

}  // namespace server
