// "pty[,link=PATH]": a pseudo-terminal pair made for the line. A terminal
// program attaches to the slave side (its path is in Describe(), printed on
// standard error when the line is made, and with link=PATH also reachable
// through a symbolic link of that name while the line exists). The slave is
// raw, so every byte passes unchanged.
//
// DCD is up while some process has the slave open: the master reports a
// hang-up while none has. Carrier can come and go any number of times, one
// caller after another. DTR falling closes the pair for good (the caller's
// terminal sees the hang-up). At the end the line waits (at most
// HANGUP_DRAIN_MS) until the caller has read what was sent.
#pragma once

#include <memory>
#include <string>

#include "platform/lines/fd_line.h"

namespace platform {

class PtyLine : public DescriptorLine {
public:
    static std::unique_ptr<PtyLine> Open(const std::string& linkPath, bool paced, std::string& error);
    ~PtyLine() override;

    const std::string& SlavePath() const { return slavePath_; }
    std::string Describe() const override;

private:
    PtyLine(bool paced) : DescriptorLine(paced) {}

    void Advance() override;
    void ConnectionLost() override;
    void EndConnection() override;
    void WaitUntilCallerHasRead(int timeoutMs);
    void RemoveLink();

    int masterFd_ = -1;
    std::string slavePath_;
    std::string linkPath_;
};

}  // namespace platform
