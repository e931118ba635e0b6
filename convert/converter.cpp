#include "convert/converter.h"

#include <cstring>
#include <new>
#include <system_error>

#include "convert/naming.h"

namespace kestrel {

namespace {

// A conversion that threw, as the command line tells it: a thread it needed could not be started,
// or memory ran out. A failed conversion, never the end of the window.
ConversionOutcome Thrown(Problem problem)
{
    ConversionOutcome o;
    o.result = ConversionResult::Failed;
    o.problem = std::move(problem);
    return o;
}

}  // namespace

void Converter::Prepare(JobMode mode, const std::string& inName, const std::string& outName)
{
    m_state.m_nMode = static_cast<int>(mode);
    CopyDisplayName(m_state.m_szInName, inName);
    CopyDisplayName(m_state.m_szOutName, outName);
}

int Converter::ConvertFile(const char* inputPath, const char* outputPath)
{
    ConversionRequest request;
    request.inputPath = inputPath;
    request.outputPath = outputPath;
    // The state keeps the window's number: 0 the single-file status line, any other the folder one.
    request.mode = m_state.m_nMode.load() == 0 ? JobMode::Single : JobMode::Folder;
    request.inName = m_state.m_szInName;
    request.outName = m_state.m_szOutName;
    request.stop = m_pStop;
    ConversionOutcome outcome;
    try {
        Conversion conversion(std::move(request), m_host);
        outcome = conversion.Run();
        const RecordingInfo& recording = conversion.Recording();
        if (recording.firstType == FRAME_H264_I) {
            std::memcpy(m_state.m_SpsPps, recording.spsPps, sizeof m_state.m_SpsPps);
            m_state.m_nSpsPpsSize = recording.spsPpsSize;
        }
    } catch (const std::system_error& e) {
        outcome = Thrown(ThrownProblem(e.code()));
    } catch (const std::bad_alloc&) {
        outcome = Thrown(Problem::OutOfMemory());
    }
    m_host.OnOutcome(outcome);
    return OutputPathTooShort(outputPath) ? -1 : 0;
}

}  // namespace kestrel
