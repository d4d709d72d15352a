#pragma once
// A file's bytes as the chunk walker asks for them, read a block at a time, so that its
// headers are read without its payloads.
#include <cstddef>

#include "conversion/webp_container.h"
#include "platform/file_stream.h"

// The first `size` bytes of the file that `stream` reads. A read that fails gives no bytes
// and sets `error` to the system's error number. `stream` and `error` outlive them.
WebPBytes BytesOfFile(TFileStream& stream, std::size_t size, int& error);
