// kestrel-convert: converts recordings to MP4 from the command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/naming.h"

namespace {

constexpr const char* kUsage =
    "Usage: kestrel-convert [-o OUTDIR] [-v] RECORDING...\n"
    "Converts each recording (.h264) into an MP4 file: the video copied, the sound as AAC-LC.\n"
    "\n"
    "  -o OUTDIR   write the MP4 files into OUTDIR instead of beside each recording\n"
    "  -v          print diagnostic trace lines on stderr\n"
    "  -h, --help  print this text\n"
    "\n"
    "Exit status: 0 every recording converted, 1 any refused or failed or malformed, 2 bad usage.\n";

class CliHost final : public kestrel::ConverterHost {
public:
    explicit CliHost(bool verbose) : m_bVerbose(verbose) {}

    void SetStatusText(int /*mode*/, const std::string& text) override
    {
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }
    void Trace(const std::string& line) override
    {
        std::fputs(line.c_str(), stderr);
        if (line.empty() || line.back() != '\n') std::fputc('\n', stderr);
    }
    bool TraceEnabled() const override { return m_bVerbose; }
    void OnOutcome(const kestrel::ConversionOutcome& outcome) override { m_last = outcome; }

    const kestrel::ConversionOutcome& Last() const { return m_last; }

private:
    bool m_bVerbose;
    kestrel::ConversionOutcome m_last;
};

int Usage(FILE* to, int code)
{
    std::fputs(kUsage, to);
    return code;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string outdir;
    bool verbose = false;
    std::vector<std::string> inputs;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsDone && (arg == "-h" || arg == "--help")) return Usage(stdout, 0);
        if (!optionsDone && arg == "-o") {
            if (++i >= argc) return Usage(stderr, 2);
            outdir = argv[i];
        } else if (!optionsDone && arg == "-v") {
            verbose = true;
        } else if (!optionsDone && arg == "--") {
            optionsDone = true;
        } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kestrel-convert: unknown option %s\n", arg.c_str());
            return Usage(stderr, 2);
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) return Usage(stderr, 2);

    CliHost host(verbose);
    kestrel::Converter converter(host);
    kestrel::ConverterState& state = converter.State();
    int status = 0;
    for (const std::string& input : inputs) {
        const kestrel::RecordingNames names = kestrel::DeriveNames(input, outdir, kestrel::NamingMode::Single);
        kestrel::CopyDisplayName(state.m_szInName, names.inName);
        kestrel::CopyDisplayName(state.m_szOutName, names.outName);
        state.m_nMode = 0;
        state.m_bRunning = 1;
        converter.ConvertFile(input.c_str(), names.outputPath.c_str());
        state.m_bRunning = 0;
        const kestrel::ConversionOutcome& outcome = host.Last();
        switch (outcome.result) {
        case kestrel::ConversionResult::Converted:
            std::fprintf(stderr, "%s -> %s\n", input.c_str(), names.outputPath.c_str());
            break;
        case kestrel::ConversionResult::FormatError:
            std::fprintf(stderr, "kestrel-convert: %s: malformed record; %s holds what came before it\n",
                         input.c_str(), names.outputPath.c_str());
            status = 1;
            break;
        case kestrel::ConversionResult::Refused:
        case kestrel::ConversionResult::Failed:
            std::fprintf(stderr, "kestrel-convert: %s: %s\n", input.c_str(), outcome.reason.c_str());
            status = 1;
            break;
        }
    }
    return status;
}
