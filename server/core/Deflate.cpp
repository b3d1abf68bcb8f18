#include "server/core/Deflate.h"

#include <zlib.h>

#include <cassert>

namespace server {
namespace {

void PutLittle32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutBig32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

const char* CodingName(Coding coding) {
    switch (coding) {
        case Coding::Gzip:
            return "gzip";
        case Coding::Deflate:
            return "deflate";
        default:
            return "";
    }
}

DeflatedPiece Deflate(std::string_view text) {
    DeflatedPiece piece;
    piece.length = text.size();
    piece.crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    piece.adler = static_cast<uint32_t>(
        adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    // One stream for each thread, reset for each piece: making one allocates and faults in a
    // quarter of a megabyte, which costs more than compressing a room's record.
    struct Stream {
        z_stream z{};
        Stream() {
            // Raw deflate: the wrapper (gzip or zlib) is the answer's, written around the pieces.
            if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
        }
        ~Stream() { deflateEnd(&z); }
    };
    thread_local Stream stream;
    z_stream& z = stream.z;
    if (deflateReset(&z) != Z_OK) abort();
    piece.bytes.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.bytes.data());
    z.avail_out = static_cast<uInt>(piece.bytes.size());
    // A sync flush ends on a byte boundary without ending the stream, so the piece can be
    // followed by anything.
    int r = deflate(&z, Z_SYNC_FLUSH);
    assert(r == Z_OK && z.avail_in == 0);
    (void)r;
    piece.bytes.resize(piece.bytes.size() - z.avail_out);
    return piece;
}

CompressedBody::CompressedBody(Coding coding) : coding_(coding) {
    assert(coding != Coding::Identity);
    if (coding_ == Coding::Gzip)
        out_.assign("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);  // no name, no time, Unix
    else
        out_.assign("\x78\x9c", 2);  // a 32 KiB window, default level
}

void CompressedBody::Account(uint32_t crc, uint32_t adler, size_t length) {
    crc_ = static_cast<uint32_t>(crc32_combine(crc_, crc, static_cast<z_off_t>(length)));
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, adler, static_cast<z_off_t>(length)));
    length_ += length;
}

void CompressedBody::Plain(std::string_view text) {
    Account(static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
            static_cast<uint32_t>(
                adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
            text.size());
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

std::string Compress(std::string_view text, Coding coding) {
    CompressedBody body(coding);
    body.Piece(Deflate(text));
    return body.Finish();
}

}  // namespace server
