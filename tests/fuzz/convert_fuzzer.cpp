// libFuzzer target: arbitrary bytes as a recording, through the whole of ConvertFile into an MP4, and
// through the thumbnailer into a PNG and a contact sheet.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "convert/conversion.h"
#include "thumbnail/sheet.h"
#include "thumbnail/thumbnail.h"

namespace {

// Status texts and trace lines are formatted but dropped: the fuzzer only cares how the run ends.
class QuietHost : public kestrel::ConverterHost {
public:
    void SetStatusText(int, const std::string&) override {}
    bool TraceEnabled() const override { return true; }
};

std::string g_dir;
std::string g_input;
std::string g_output;
std::string g_png;

void RemoveDir()
{
    std::remove(g_input.c_str());
    std::remove(g_output.c_str());
    std::remove(g_png.c_str());
    rmdir(g_dir.c_str());
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    // Memory-backed when it can be: every run writes two files.
    const char* base = std::getenv("KESTREL_FUZZ_TMP");
    if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kestrel-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_dir = pattern;
    g_input = g_dir + "/in.h264";
    g_output = g_dir + "/out.mp4";
    g_png = g_dir + "/out.png";
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteFile(g_input, data, size)) std::abort();  // a full temp dir would fuzz nothing
    QuietHost host;
    kestrel::ConversionRequest request;
    request.inputPath = g_input;
    request.outputPath = g_output;
    request.inName = "in.h264";
    request.outName = "out.mp4";
    // The size picks the way through the damage, so salvaging and clips meet the same inputs.
    request.salvage = size % 2 == 1;
    request.clip = size % 3 == 0;
    request.clipFrom = 0.5;
    request.clipTo = 1.5;
    kestrel::Conversion(std::move(request), host).Run();
    // The file managers' sizes, and odd ones down to a single pixel.
    const int box = size % 5 == 0 ? 1 + static_cast<int>(size % 97) : 128 << (size % 3);
    std::vector<uint8_t> png;
    if (!kestrel::RenderThumbnail(g_input, box, g_png, png) && kestrel::WriteThumbnail(g_png, png)) std::abort();
    // The contact sheet: the headers of the whole input, its key frames, its busy stretches.
    kestrel::SheetRequest sheet;
    sheet.columns = 1 + static_cast<int>(size % 4);
    sheet.rows = 1 + static_cast<int>(size / 4 % 3);
    sheet.box = kestrel::kMinSheetBox + static_cast<int>(size % 7) * 8;
    sheet.busy = size % 2 == 0;
    png.clear();
    if (!kestrel::RenderSheet(g_input, sheet, g_png, png) && png.empty()) std::abort();
    std::remove(g_input.c_str());
    std::remove(g_output.c_str());
    std::remove(g_png.c_str());
    return 0;
}
