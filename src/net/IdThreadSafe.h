#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace vorbel {

// A lock held by one thread at a time; no code takes it again while it holds it.
//
// Lock order, outer first, wherever one is taken while another is held:
//   TIdCustomTCPServer::TakeLock (shared, by a take) -> any of the locks below
//   TIdCustomTCPServer::ListenersLock -> TIdThread::ThreadLock -> TThread::StateLock
//   TIdScheduler::ActiveYarns -> TIdThread::ThreadLock -> TThread::StateLock
//   TIdCustomTCPServer::ContextList -> TIdSocketHandle::HandleLock
//   TIdCustomTCPServer::ContextList -> TIdConnectionBound::Lock
// The stop takes TakeLock exclusively while it holds no other lock.
using TIdCriticalSection = std::mutex;

// An object with a critical section of its own.
class TIdThreadSafe {
public:
    TIdThreadSafe() = default;
    TIdThreadSafe(const TIdThreadSafe&) = delete;
    TIdThreadSafe& operator=(const TIdThreadSafe&) = delete;
    virtual ~TIdThreadSafe() = default;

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
    int Current = 0;  // guarded by CriticalSection
};

// A list of objects it does not own, read and changed only under its lock.
template <class T> class TIdThreadSafeList : public TIdThreadSafe {
public:
    // The items, under the list's lock for as long as this object lives.
    class TLocked {
    public:
        explicit TLocked(TIdThreadSafeList& AList) : Guard(AList.CriticalSection), Items(AList.Items) {}

        std::vector<T*>& operator*() const { return Items; }
        std::vector<T*>* operator->() const { return &Items; }
        // The lock itself, for a wait on a condition of the list.
        std::unique_lock<TIdCriticalSection>& Lock() { return Guard; }

    private:
        std::unique_lock<TIdCriticalSection> Guard;
        std::vector<T*>& Items;
    };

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
    // Takes the lock; the items stay locked until the result goes.
    TLocked Locked() { return TLocked(*this); }

private:
    std::vector<T*> Items;
};

}  // namespace vorbel
