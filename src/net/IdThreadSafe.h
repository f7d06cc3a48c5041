#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace vorbel {

// A lock that the thread holding it may take again.
using TIdCriticalSection = std::recursive_mutex;

// An object with a critical section of its own.
class TIdThreadSafe {
public:
    TIdThreadSafe() = default;
    TIdThreadSafe(const TIdThreadSafe&) = delete;
    TIdThreadSafe& operator=(const TIdThreadSafe&) = delete;
    virtual ~TIdThreadSafe() = default;

    void Lock() { CriticalSection.lock(); }
    void Unlock() { CriticalSection.unlock(); }

protected:
    TIdCriticalSection CriticalSection;
};

// An integer changed only under its lock.
class TIdThreadSafeInteger : public TIdThreadSafe {
public:
    // Each returns the value before the change.
    int Increment();
    int Decrement();
    int Value();

private:
    int Current = 0; // guarded by CriticalSection
};

// A list of objects it does not own, read and changed only under its lock.
template <class T> class TIdThreadSafeList : public TIdThreadSafe {
public:
    void Add(T* Item)
    {
        std::lock_guard lock(CriticalSection);
        Items.push_back(Item);
    }
    void Remove(T* Item)
    {
        std::lock_guard lock(CriticalSection);
        const auto found = std::find(Items.begin(), Items.end(), Item);
        if (found != Items.end())
            Items.erase(found);
    }
    int Count()
    {
        std::lock_guard lock(CriticalSection);
        return static_cast<int>(Items.size());
    }
    bool IsEmpty() { return Count() == 0; }
    void Clear()
    {
        std::lock_guard lock(CriticalSection);
        Items.clear();
    }
    // Takes the lock and gives the items; UnlockList releases it.
    std::vector<T*>& LockList()
    {
        Lock();
        return Items;
    }
    void UnlockList() { Unlock(); }
    // The lock itself, for waits on a condition of the list.
    TIdCriticalSection& Mutex() { return CriticalSection; }

private:
    std::vector<T*> Items;
};

} // namespace vorbel
