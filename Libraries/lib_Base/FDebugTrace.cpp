/*
 * Delivers trace texts to one process-wide sink and, beside it, an optional observer. DebugTrace
 * formats and hands over to DebugTraceText, which calls both under one mutex, so texts from
 * several threads arrive one at a time. That mutex is held during the calls, so a sink or observer
 * must not trace or install another sink itself.
 */
#include "FDebugTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{

// The environment is read once, at the first call; later changes to it have no effect.
bool StandardErrorWanted()
{
    static const bool wanted = [] {
        const char* value = std::getenv("RAWBENCH_DEBUG");
        return value && std::strcmp(value, "1") == 0;
    }();
    return wanted;
}

void DefaultSink(const char* text)
{
    if (StandardErrorWanted())
        std::fputs(text, stderr);
}

// Immortal, so that traces from static destructors still find it.
struct SinkState {
    std::mutex lock;
    FDebugSink sink;
    FDebugSink observer;
    std::atomic<bool> custom{false};
    std::atomic<bool> observed{false};
};

SinkState& State()
{
    static SinkState* state = new SinkState;
    return *state;
}

bool SomebodyListens()
{
    return State().custom.load(std::memory_order_acquire) ||
           State().observed.load(std::memory_order_acquire) || StandardErrorWanted();
}

// The flag lets a trace skip the lock while nobody listens.
FDebugSink SwapSink(FDebugSink SinkState::*slot, std::atomic<bool> SinkState::*set, FDebugSink next)
{
    SinkState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    FDebugSink previous = std::move(state.*slot);
    state.*slot = std::move(next);
    (state.*set).store(static_cast<bool>(state.*slot), std::memory_order_release);
    return previous;
}

} // namespace

void DebugTraceText(const char* text)
{
    if (!text || !SomebodyListens())
        return;
    SinkState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Tested again under the lock, since the sink may have been removed after the flag was read.
    // With only an observer installed, DefaultSink still checks the environment before writing.
    if (state.sink)
        state.sink(text);
    else
        DefaultSink(text);
    if (state.observer)
        state.observer(text);
}

void DebugTrace(const char* format, ...)
{
    if (!format || !SomebodyListens())
        return;
    char buffer[kDebugTraceLimit];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    DebugTraceText(buffer);
}

FDebugSink SetDebugSink(FDebugSink sink)
{
    return SwapSink(&SinkState::sink, &SinkState::custom, std::move(sink));
}

FDebugSink SetDebugObserver(FDebugSink observer)
{
    return SwapSink(&SinkState::observer, &SinkState::observed, std::move(observer));
}

struct FDebugTraceCapture::Record {
    mutable std::mutex lock;
    std::string text;
};

// The sink shares ownership of the record, so a copy of it still installed or saved elsewhere
// stays usable after this object is gone.
FDebugTraceCapture::FDebugTraceCapture() : m_pRecord(std::make_shared<Record>())
{
    std::shared_ptr<Record> record = m_pRecord;
    m_previous = SetDebugSink([record](const char* text) {
        std::lock_guard<std::mutex> guard(record->lock);
        record->text += text;
    });
}

FDebugTraceCapture::~FDebugTraceCapture()
{
    // Nested captures must end in reverse order of creation, or an ended one's sink is installed
    // again.
    SetDebugSink(std::move(m_previous));
}

std::string FDebugTraceCapture::GetText() const
{
    std::lock_guard<std::mutex> guard(m_pRecord->lock);
    return m_pRecord->text;
}

void FDebugTraceCapture::Clear()
{
    std::lock_guard<std::mutex> guard(m_pRecord->lock);
    m_pRecord->text.clear();
}
