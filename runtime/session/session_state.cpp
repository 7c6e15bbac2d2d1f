#include "runtime/session/session_state.h"

SessionState Session;

void ResetSession() { Session = SessionState{}; }
