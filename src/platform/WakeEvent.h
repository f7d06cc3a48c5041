#pragma once

namespace vorbel {

// A flag that one thread raises and another waits for together with descriptors of its own
// (poll on Handle): an eventfd. Signal and Clear may be called from any thread.
class TWakeEvent {
public:
    // Throws Exception when the system gives no descriptor.
    TWakeEvent();
    ~TWakeEvent();
    TWakeEvent(const TWakeEvent&) = delete;
    TWakeEvent& operator=(const TWakeEvent&) = delete;

    // Readable from the first Signal until Clear.
    int Handle() const { return Descriptor; }
    void Signal();
    // Lowers the flag; answers whether it was raised.
    bool Clear();
    // Waits up to Timeout ms (negative: without limit) for the flag, and lowers it; answers
    // whether it was raised.
    bool WaitFor(int Timeout);

private:
    int Descriptor = -1;
};

}  // namespace vorbel
