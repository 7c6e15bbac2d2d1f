#include "platform/pc/ctrl_break.h"

namespace pc {

namespace {

CtrlBreakHandler handler = nullptr;
bool pending = false;

}  // namespace

void SetCtrlBreakHandler(CtrlBreakHandler newHandler) { handler = newHandler; }

void NoteCtrlBreak() { pending = true; }

void ClearCtrlBreak() { pending = false; }

void CheckCtrlBreak() {
    if (!pending || handler == nullptr) return;
    pending = false;
    handler();
}

}  // namespace pc
