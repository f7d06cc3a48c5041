#pragma once

namespace vorbel {

// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP) into bytes on a pipe,
// so that the program's event loop can notice them and shut down in order, outside the signal
// handler. One instance at a time; the previous handlers come back when it goes.
class TStopSignals {
public:
    // Installs the handlers. Throws Exception when the pipe cannot be made.
    TStopSignals();
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

    // Readable once a stop signal has arrived; never blocks when read.
    int Handle() const { return ReadHandle; }
    // Empties the pipe; returns the last signal's number, 0 when none had arrived.
    int Take();

private:
    int ReadHandle = -1;
};

}  // namespace vorbel
