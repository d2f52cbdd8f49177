#include "converter/writing/pngfile.h"

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <string_view>

#include <png.h>

#include "converter/output/outputfile.h"

namespace {

struct pngSink {
    outputFile* output;
    char message[256];
};

void appendToOutput(png_structp png, png_bytep data, png_size_t size) {
    auto* sink = static_cast<pngSink*>(png_get_io_ptr(png));
    sink->output->append(std::string_view(reinterpret_cast<const char*>(data), size));
}

void flushNothing(png_structp) {}

[[noreturn]] void keepMessageAndJump(png_structp png, png_const_charp message) {
    auto* sink = static_cast<pngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The write structures, destroyed however the writing ends.
class pngWriter {
public:
    explicit pngWriter(pngSink& sink) {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, keepMessageAndJump,
                                      ignoreWarning);
        if (png == nullptr) throw std::bad_alloc();
        info = png_create_info_struct(png);
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png, &sink, appendToOutput, flushNothing);
    }
    ~pngWriter() { png_destroy_write_struct(&png, &info); }
    pngWriter(const pngWriter&) = delete;
    pngWriter& operator=(const pngWriter&) = delete;

    png_structp png = nullptr;
    png_infop info = nullptr;
};

// The library reports errors by longjmp, so this frame holds nothing that
// needs destroying.
bool encode(png_structp png, png_infop info, const pngLayout& layout,
            const std::function<const unsigned char*(std::int64_t)>& line) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    if (layout.compressionLevel >= 0) png_set_compression_level(png, layout.compressionLevel);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth,
                 layout.rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::int64_t i = 0; i < std::int64_t{layout.height}; ++i) {
        png_write_row(png, line(i));
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

std::string appendPng(outputFile& output, const pngLayout& layout,
                      const std::function<const unsigned char*(std::int64_t)>& line) {
    pngSink sink{&output, {}};
    pngWriter writer(sink);
    if (encode(writer.png, writer.info, layout, line)) return {};
    std::string message = sink.message;
    for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (message.find("memory") != std::string::npos) throw std::bad_alloc();
    return sink.message;
}
