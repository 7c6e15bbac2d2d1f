#include "transfer/transfer_window.h"

// The Z-modem sender is not built yet: nothing is sent.
bool SendFileZmodem(const Text&) { return false; }
