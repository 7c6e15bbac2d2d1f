/*
 * Gives waiting software one round of interrupts, screen update and kernel sleep, framed by the
 * program's idle check when entered through Idle.
 */
#include "platform/pc/pc_idle.h"

#include <algorithm>
#include <vector>

#include "platform/lines/kernel_wait.h"
#include "platform/pc/clock.h"
#include "platform/pc/pc_bus.h"
#include "platform/pc/text_screen.h"

namespace pc {

namespace {

IdleCheck idleCheck = nullptr;
std::vector<BeforeWait> beforeWaitHooks;

void RunIdleCheck() {
    if (idleCheck != nullptr) idleCheck();
}

}  // namespace

void AddBeforeWait(BeforeWait hook) {
    if (std::find(beforeWaitHooks.begin(), beforeWaitHooks.end(), hook) == beforeWaitHooks.end())
        beforeWaitHooks.push_back(hook);
}

bool LetHeldOutputGo() {
    bool handed = false;
    // The hook stands left of the || so that it still runs after an earlier one has answered true.
    for (BeforeWait hook : beforeWaitHooks) handed = hook() || handed;
    return handed;
}

void WaitForEvent() {
    const bool handed = LetHeldOutputGo();
    const auto deliveredBefore = DeliveredInterruptCount();
    DeliverPendingInterrupts();
    Present();
    // Taken before the second delivery, so only handlers that ran ahead of the sleep turn the wait
    // into a look.
    const bool handlersRan = DeliveredInterruptCount() != deliveredBefore;
    platform::WaitForLineEvents(handlersRan || handed ? 0 : platform::TickIntervalMicroseconds());
    DeliverPendingInterrupts();
    platform::NoteProgress();
}

void SetIdleCheck(IdleCheck check) { idleCheck = check; }

void Idle() {
    RunIdleCheck();
    WaitForEvent();
    RunIdleCheck();
}

}  // namespace pc
