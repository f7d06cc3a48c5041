#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace vorbel {

// Undoes a step when the block it guards is left by an exception, which then goes on: the
// "catch (...) { undo; throw; }" of a step that must not leave half its work behind. The undo
// runs while the exception travels, so it must not throw itself.
template <class TUndo> class TScopeFail {
public:
    static_assert(std::is_nothrow_invocable_v<TUndo&>, "the undo of a TScopeFail runs during unwinding");

    explicit TScopeFail(TUndo AUndo) : Undo(std::move(AUndo)), ExceptionsBefore(std::uncaught_exceptions()) {}
    ~TScopeFail()
    {
        if (std::uncaught_exceptions() > ExceptionsBefore)
            Undo();
    }
    TScopeFail(const TScopeFail&) = delete;
    TScopeFail& operator=(const TScopeFail&) = delete;

private:
    TUndo Undo;
    int ExceptionsBefore;
};

// Runs Work, then Finally, also when Work throws; Work's exception goes on once Finally has run. For
// a Finally that may throw itself (a hook), whose exception then goes instead, as from a catch block.
template <class TWork, class TFinally> void RunThenFinally(TWork&& Work, TFinally&& Finally)
{
    try {
        Work();
    } catch (...) {
        Finally();
        throw;
    }
    Finally();
}

// Runs Work; when Work throws, runs Undo, and Work's exception goes on once Undo has run. For an
// Undo that may throw itself (a stop that reports a failure of its own), whose exception then goes
// instead, as from a catch block.
template <class TWork, class TUndo> void RunOrUndo(TWork&& Work, TUndo&& Undo)
{
    try {
        Work();
    } catch (...) {
        Undo();
        throw;
    }
}

}  // namespace vorbel
