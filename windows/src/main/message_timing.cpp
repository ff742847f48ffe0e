/*
 * Times each dispatched message, but only when the KESTRUNE_MESSAGE_TIMES environment variable
 * exists. The caller brackets each message with begin() and then end(). end() keeps the longest
 * message seen and writes any message slower than SLOW_MESSAGE_MS to stderr, and the destructor
 * reports the longest one.
 */
#include "main/message_timing.hpp"

#include <cstdio>
#include <string>

#include "io/console.hpp"

namespace kestrune::win {
namespace {

std::string fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

MessageTiming::MessageTiming()
    : enabled_(::GetEnvironmentVariableW(L"KESTRUNE_MESSAGE_TIMES", nullptr, 0) != 0) {
    if (!enabled_)
        return;
    LARGE_INTEGER f{};
    ::QueryPerformanceFrequency(&f);
    // Converts the counter frequency to ticks per millisecond; the fallback of 1.0 keeps now_ms
    // from dividing by zero if no frequency is reported.
    ticks_per_ms_ = f.QuadPart > 0 ? static_cast<double>(f.QuadPart) / 1000.0 : 1.0;
    began_ms_ = now_ms();
}

MessageTiming::~MessageTiming() {
    if (enabled_) {
        write_stderr_line("Longest message: " + std::to_string(longest_message_) + ", " +
                          fixed(longest_ms_) + " ms");
    }
}

void MessageTiming::begin() {
    if (enabled_)
        start_ms_ = now_ms();
}

void MessageTiming::end(const MSG& message) {
    if (!enabled_)
        return;
    const double took = now_ms() - start_ms_;
    if (took > longest_ms_) {
        longest_ms_ = took;
        longest_message_ = message.message;
    }
    if (took > SLOW_MESSAGE_MS) {
        write_stderr_line("Slow message: " + std::to_string(message.message) + " (" +
                          std::to_string(message.wParam) + "), " + fixed(took) + " ms at " +
                          fixed((start_ms_ - began_ms_) / 1000.0) + " s");
    }
}

double MessageTiming::now_ms() const {
    LARGE_INTEGER c{};
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / ticks_per_ms_;
}

}  // namespace kestrune::win
