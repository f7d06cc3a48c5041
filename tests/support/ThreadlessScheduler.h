#pragma once

#include "net/IdScheduler.h"
#include "platform/Thread.h"

#include <memory>

namespace vorbel::test {

// A scheduler whose threads never start, as when the system has none left: the task stays with
// the thread, to go with the yarn's end, as the scheduler's contract has it.
class TThreadlessScheduler : public TIdSchedulerOfThreadDefault {
public:
    void StartYarnTask(TIdYarn* Yarn, std::unique_ptr<TIdTask> Task) override
    {
        static_cast<TIdYarnOfThread*>(Yarn)->YarnThread->SetTask(std::move(Task));
        throw EThread("Thread creation error");
    }
};

}  // namespace vorbel::test
