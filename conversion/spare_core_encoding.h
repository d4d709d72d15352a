#pragma once
// A conversion that uses a core beside its own thread, where libwebp has threads for the
// image: decoded on two threads and, when known to be opaque, encoded row by row as it
// decodes (threaded_decoding.h). The output is the one the plain path gives.
#include <optional>
#include <string>

#include "conversion/converter.h"

// The output of `input`; nothing where the plain path must decide (no lossy image, no
// memory or thread for it now, the encoder short of memory). The input is kept until then.
std::optional<PendingOutput> EncodeWithSpareCore(WebPInput& input, const std::string& output, TargetFormat format,
                                                 const Resources& help);
