/*
 * Gives capture traces their clock and their file: qpc_now_ns turns the performance counter into
 * nanoseconds, and open_capture_trace writes a trace only when the trace environment variable
 * names a folder. The folder is created as needed and the file is made new under a name built from
 * the header. Any failure writes a line to standard error and yields no writer, so capture goes on
 * untraced.
 */
#include "backend_win/capture_trace_win.hpp"

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/wide.hpp"
#include "io/console.hpp"

namespace kestrune::win {
namespace {

std::optional<std::filesystem::path> trace_folder() {
    const std::wstring name = to_wide(CAPTURE_TRACE_ENV);
    const DWORD needed = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    // A size of 0 means the variable is unset, and 1 means it holds only the terminating null;
    // both mean no trace.
    if (needed <= 1)
        return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(name.c_str(), value.data(), needed);
    if (got == 0 || got >= needed)
        return std::nullopt;
    value.resize(got);
    return std::filesystem::path(value);
}

}  // namespace

std::int64_t qpc_now_ns() {
    LARGE_INTEGER f{};
    LARGE_INTEGER c{};
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&c);
    const long long frequency = f.QuadPart > 0 ? f.QuadPart : 1;
    // Whole seconds and the remainder are scaled apart so the counter times 1e9 cannot overflow.
    return c.QuadPart / frequency * 1'000'000'000LL +
           c.QuadPart % frequency * 1'000'000'000LL / frequency;
}

std::optional<CaptureTraceWriter> open_capture_trace(const CaptureTraceHeader& header) {
    const std::optional<std::filesystem::path> folder = trace_folder();
    if (!folder)
        return std::nullopt;
    std::error_code ec;
    // A failure here is not reported separately; opening the file then fails and is reported.
    std::filesystem::create_directories(*folder, ec);
    const std::filesystem::path path = capture_trace_path(*folder, header);
    Result<FilePtr> file = open_file(path, OpenMode::CreateNew);
    if (!file) {
        write_stderr_line("Capture trace not written: " + file.error().text);
        return std::nullopt;
    }
    Result<CaptureTraceWriter> writer = CaptureTraceWriter::create(std::move(*file), header);
    if (!writer) {
        write_stderr_line("Capture trace not written: " + writer.error().text);
        return std::nullopt;
    }
    return std::move(*writer);
}

}  // namespace kestrune::win
