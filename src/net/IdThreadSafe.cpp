/*
 * Reads and steps the guarded integer, each under the object's critical section for the whole
 * access.
 */
#include "net/IdThreadSafe.h"

namespace vorbel {

int TIdThreadSafeInteger::Increment()
{
    std::lock_guard lock(CriticalSection);
    // Post-increment: a counter at 0 returns 0 and then holds 1.
    return Current++;
}

int TIdThreadSafeInteger::Decrement()
{
    std::lock_guard lock(CriticalSection);
    return Current--;
}

int TIdThreadSafeInteger::Value()
{
    std::lock_guard lock(CriticalSection);
    return Current;
}

}  // namespace vorbel
