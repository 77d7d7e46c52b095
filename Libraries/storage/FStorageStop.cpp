/*
 * Keeps a per-thread chain of stop questions: a scope asks its own first, then the outer ones, and
 * its destructor puts the outer one back, so scopes must end in reverse order on their own thread.
 */
#include "FStorageStop.h"

#include <utility>

namespace
{

thread_local FStorageStopScope* t_pStopScope = nullptr;

} // namespace

FStorageStopScope::FStorageStopScope(std::function<bool()> stop)
    : m_stop(std::move(stop)), m_pOuter(t_pStopScope)
{
    t_pStopScope = this;
}

FStorageStopScope::~FStorageStopScope()
{
    t_pStopScope = m_pOuter;
}

bool FStorageStopScope::IsAsked() const
{
    return (m_stop && m_stop()) || (m_pOuter && m_pOuter->IsAsked());
}

bool IsStorageStopAsked()
{
    return t_pStopScope && t_pStopScope->IsAsked();
}
