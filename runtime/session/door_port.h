// The caller's port for a remote run: opened by start-up with the driver the
// drop file asks for and the line as the host left it, closed at exit without
// dropping DTR.
#pragma once

void OpenDoorPort();
void CloseDoorPort();
