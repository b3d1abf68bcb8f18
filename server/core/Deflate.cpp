#include "server/core/Deflate.h"

#include <zlib.h>

#include <cassert>
#include <cstdlib>

namespace server {
namespace {

void PutLittle32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBig32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A raw deflate stream (the wrapper, gzip or zlib, is written around it) at an effort's level.
struct Stream {
    z_stream z{};
    explicit Stream(Effort effort) {
        bool best = effort == Effort::Best;
        if (deflateInit2(&z, best ? Z_BEST_COMPRESSION : 6, Z_DEFLATED, -15, best ? 9 : 8,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            abort();
    }
    ~Stream() { deflateEnd(&z); }
};

// The quick stream of this thread, reset: making one allocates and faults in a quarter of a
// megabyte, which costs more than compressing a room's record.
z_stream& QuickStream() {
    thread_local Stream stream(Effort::Quick);
    if (deflateReset(&stream.z) != Z_OK) abort();
    return stream.z;
}

// Appends the raw deflate of `text` to `out`: the whole stream (Z_FINISH), or blocks that end
// on a byte boundary and leave it open, so that anything may follow (Z_SYNC_FLUSH).
void RawDeflate(z_stream& z, std::string_view text, int flush, std::string& out) {
    size_t at = out.size();
    out.resize(at + deflateBound(&z, static_cast<uLong>(text.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    z.avail_out = static_cast<uInt>(out.size() - at);
    int r = deflate(&z, flush);
    assert((flush == Z_FINISH ? r == Z_STREAM_END : r == Z_OK) && z.avail_in == 0);
    (void)r;
    out.resize(out.size() - z.avail_out);
}

uint32_t Crc(std::string_view text) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

uint32_t Adler(std::string_view text) {
    return static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

const char kGzipHead[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03";  // no name, no time, Unix
const char kZlibHead[] = "\x78\x9c";                                  // a 32 KiB window

// The stream's head for `coding`.
std::string_view Head(Coding coding) {
    assert(coding == Coding::Gzip || coding == Coding::Deflate);
    return coding == Coding::Gzip ? std::string_view(kGzipHead, 10) : std::string_view(kZlibHead, 2);
}

}  // namespace

const char* CodingName(Coding coding) {
    switch (coding) {
        case Coding::Gzip:
            return "gzip";
        case Coding::Deflate:
            return "deflate";
        case Coding::Brotli:
            return "br";
        default:
            return "";
    }
}

DeflatedPiece Deflate(std::string_view text) {
    DeflatedPiece piece;
    piece.length = text.size();
    piece.crc = Crc(text);
    piece.adler = Adler(text);
    RawDeflate(QuickStream(), text, Z_SYNC_FLUSH, piece.bytes);
    return piece;
}

CompressedBody::CompressedBody(Coding coding) : coding_(coding), out_(Head(coding)) {}

void CompressedBody::Account(uint32_t crc, uint32_t adler, size_t length) {
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(length)));
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, adler, static_cast<z_off_t>(length)));
    length_ += length;
}

void CompressedBody::Plain(std::string_view text) {
    Account(Crc(text), Adler(text), text.size());
    // Stored blocks: a header byte (not final, type 0), the length and its complement.
    while (!text.empty()) {
        size_t n = std::min<size_t>(text.size(), 65535);
        out_ += '\0';
        out_ += static_cast<char>(n & 0xFF);
        out_ += static_cast<char>(n >> 8);
        out_ += static_cast<char>(~n & 0xFF);
        out_ += static_cast<char>((~n >> 8) & 0xFF);
        out_.append(text.substr(0, n));
        text.remove_prefix(n);
    }
}

void CompressedBody::Piece(const DeflatedPiece& piece) {
    Account(piece.crc, piece.adler, piece.length);
    out_ += piece.bytes;
}

std::string CompressedBody::Finish() {
    out_.append("\x01\x00\x00\xff\xff", 5);  // an empty final stored block
    if (coding_ == Coding::Gzip) {
        PutLittle32(out_, crc_);
        PutLittle32(out_, static_cast<uint32_t>(length_));
    } else {
        PutBig32(out_, adler_);
    }
    return std::move(out_);
}

std::string Compress(std::string_view text, Coding coding, Effort effort) {
    std::string out(Head(coding));
    if (effort == Effort::Quick) {
        RawDeflate(QuickStream(), text, Z_FINISH, out);
    } else {
        Stream best(Effort::Best);
        RawDeflate(best.z, text, Z_FINISH, out);
    }
    if (coding == Coding::Gzip) {
        PutLittle32(out, Crc(text));
        PutLittle32(out, static_cast<uint32_t>(text.size()));
    } else {
        PutBig32(out, Adler(text));
    }
    return out;
}

}  // namespace server
