// libFuzzer targets for the app's own media walks (fuzzWalkName: "mp4_walk" or "jpeg_walk"). Every input
// goes through the walk; nothing may escape but FormatError, and an accepted file must give a result
// within the limits the walk promises.

#include "records/media_parsers.h"
#include "webcam/protocol/format_error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern const char *const fuzzWalkName;

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool walk(const QByteArray &bytes, bool isPoster) {
    MemoryByteSource source(bytes);
    MediaProbeResult result;
    try {
        result =
            std::string_view(fuzzWalkName) == "mp4_walk" ? parseMp4(source) : parseJpeg(source, isPoster);
    } catch (const FormatError &) {
        return false;
    }
    if (result.width < 1 || result.height < 1 || result.width * result.height > 33'000'000)
        broken("accepted dimensions out of bounds");
    if (std::string_view(fuzzWalkName) == "mp4_walk" &&
        (!result.durationMs || *result.durationMs < 1 || *result.durationMs > 1'800'000))
        broken("accepted duration out of bounds");
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    // The seeds in the tree must be files the walk accepts.
    static const bool seedsMustPass = std::getenv("LUMIVEX_FUZZ_SEEDS_VALID") != nullptr;
    const bool accepted = walk(bytes, false);
    // libFuzzer also runs the empty input before the seeds.
    if (seedsMustPass && !accepted && size > 0)
        broken("a seed was refused");
    if (std::string_view(fuzzWalkName) == "jpeg_walk")
        walk(bytes, true);
    return 0;
}
