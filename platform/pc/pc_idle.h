// What the emulated PC does while software waits: interrupts are delivered,
// the text page is shown, and the processor sleeps in the kernel until a
// line, a registered descriptor or the next BIOS tick wakes it.
//
// BIOS and driver waits (the keyboard's key wait, the resident FOSSIL
// driver's waiting calls, the multitasker calls of interrupts 15h and 2Fh)
// call Idle(). The running program hands in, with SetIdleCheck, what must
// happen around every such wait (acting on a stop request); before it does,
// Idle() only waits.
#pragma once

namespace pc {

// Delivers pending interrupts, shows what changed on the local screen, waits
// in the kernel (not at all when handlers just ran, since they may have
// brought bytes the program must look at first, or held-back output was
// just handed over), and delivers again.
void WaitForEvent();

// Work that must reach the outside world before the processor sleeps (a
// resident driver's output that it hands to its line in runs, a UART's run
// left in its connection's queue): called at the start of every
// WaitForEvent, and by LetHeldOutputGo.
// A hook answers whether it gave a connection anything, or took in bytes
// since the last wait that the program may not have looked at: the wait is
// then only a look, since what the program waits for may follow at once or
// be there already.
using BeforeWait = bool (*)();
void AddBeforeWait(BeforeWait hook);
// Runs those hooks: before the program stops for a while (a child program).
// True when one of them gave a connection anything.
bool LetHeldOutputGo();

using IdleCheck = void (*)();
// Called before and after every Idle() wait; nullptr: nothing.
void SetIdleCheck(IdleCheck check);

// The check, WaitForEvent(), the check again.
void Idle();

}  // namespace pc
