#include <gtest/gtest.h>
#include <signal.h>

#include <new>
#include <string>

#include "platform/pc/ctrl_break.h"
#include "platform/program.h"

namespace {

std::string trace;
dos::ExitProcedure savedByFirst = nullptr;
dos::ExitProcedure savedBySecond = nullptr;

void FirstExit() {
    dos::SetExitProc(savedByFirst);
    trace += "first(" + std::to_string(dos::ExitCode()) + ")";
}

void SecondExit() {
    dos::SetExitProc(savedBySecond);
    trace += "second(" + std::to_string(dos::ExitCode()) + ")";
}

void InstallBoth() {
    savedByFirst = dos::ExitProc();
    dos::SetExitProc(FirstExit);
    savedBySecond = dos::ExitProc();
    dos::SetExitProc(SecondExit);
}

int RunAsProgram(void (*body)()) {
    trace.clear();
    char name[] = "program";
    char* argv[] = {name, nullptr};
    return dos::RunProgram(1, argv, body);
}

struct Witness {
    ~Witness() { trace += "unwound;"; }
};

TEST(ProgramEnd, ExitProceduresRunNewestFirstAfterHalt) {
    const int level = RunAsProgram([] {
        InstallBoth();
        Witness witness;
        dos::Halt(7);
    });
    EXPECT_EQ(level, 7);
    EXPECT_EQ(trace, "unwound;second(7)first(7)");
    EXPECT_EQ(dos::ExitProc(), nullptr);
}

TEST(ProgramEnd, ReturningFromTheMainBlockEndsWithLevelZero) {
    EXPECT_EQ(RunAsProgram([] { InstallBoth(); }), 0);
    EXPECT_EQ(trace, "second(0)first(0)");
}

void HaltingExit() {
    dos::SetExitProc(savedBySecond);
    trace += "halting;";
    dos::Halt(99);
}

TEST(ProgramEnd, AnEndInsideAnExitProcedureGoesOnWithTheChain) {
    const int level = RunAsProgram([] {
        savedByFirst = dos::ExitProc();
        dos::SetExitProc(FirstExit);
        savedBySecond = dos::ExitProc();
        dos::SetExitProc(HaltingExit);
        dos::Halt(0);
    });
    EXPECT_EQ(level, 99);
    EXPECT_EQ(trace, "halting;first(99)");
}

void ClearingExit() {
    dos::SetExitProc(savedBySecond);
    trace += "error " + std::to_string(dos::RunErrorCode()) + (dos::RunErrorPending() ? " pending;" : ";");
    dos::SetExitCode(0);
    dos::ClearRunError();
}

TEST(ProgramEnd, ARunTimeErrorLeavesItsCodeToTheExitProcedures) {
    const int level = RunAsProgram([] {
        savedBySecond = dos::ExitProc();
        dos::SetExitProc(ClearingExit);
        dos::RunError(100);
    });
    EXPECT_EQ(trace, "error 100 pending;");
    EXPECT_EQ(level, 0);
    EXPECT_FALSE(dos::RunErrorPending());
}

TEST(ProgramEnd, RunningOutOfMemoryIsRunTimeError203) {
    const int level = RunAsProgram([] { throw std::bad_alloc(); });
    EXPECT_EQ(level, 203);
    EXPECT_TRUE(dos::RunErrorPending());
    EXPECT_EQ(dos::RunErrorCode(), 203);
}

TEST(CommandLine, ParametersAreNumberedFromOne) {
    char name[] = "door", a[] = "-N5", b[] = "/l";
    char* argv[] = {name, a, b, nullptr};
    dos::RunProgram(3, argv, [] {
        EXPECT_EQ(dos::ParamCount(), 2);
        EXPECT_EQ(dos::ParamStr(1), "-N5");
        EXPECT_EQ(dos::ParamStr(2), "/l");
        EXPECT_EQ(dos::ParamStr(3), "");
        EXPECT_FALSE(dos::ProgramPath().Empty());
    });
}

bool endingSeenByTheChain = false;

void NoteTheEnding() {
    dos::SetExitProc(savedByFirst);
    endingSeenByTheChain = dos::ExitChainRunning();
}

void (*TermAction())(int) {
    struct sigaction action {};
    sigaction(SIGTERM, nullptr, &action);
    return action.sa_handler;
}

// What a run leaves for the process after it: its result and nothing else.
// A Ctrl-Break or a stop after the run must not end anything, and the next
// run (or test) must not find the ending begun.
TEST(ProgramEnd, AFinishedRunLeavesOnlyItsResult) {
    dos::ResetProgram();   // whatever the tests before left
    void (*const termBefore)(int) = TermAction();
    endingSeenByTheChain = false;
    EXPECT_EQ(RunAsProgram([] {
        savedByFirst = dos::ExitProc();
        dos::SetExitProc(NoteTheEnding);
        dos::Halt(7);
    }), 7);
    EXPECT_TRUE(endingSeenByTheChain);
    EXPECT_FALSE(dos::ExitChainRunning());
    EXPECT_EQ(dos::ExitCode(), 7) << "the result stays readable";
    pc::NoteCtrlBreak();
    EXPECT_NO_THROW(pc::CheckCtrlBreak()) << "no program to end any more";

    dos::ResetProgram();
    EXPECT_EQ(dos::ExitCode(), 0);
    EXPECT_EQ(dos::ExitProc(), nullptr);
    EXPECT_EQ(dos::ParamCount(), 0);
    EXPECT_EQ(TermAction(), termBefore) << "SIGTERM acts as it did before the run";
}

}  // namespace
