#pragma once
// A port on 127.0.0.1 that was free a moment ago (0 when none could be had), for tests and
// benchmarks that start servers of their own.
namespace support {

int FreePort();

}  // namespace support
