// The clock every wait of the stand-in is measured on: milliseconds that
// only go forward, whatever the wall clock (or MORVAK_CLOCK) does.
#pragma once


namespace standin {

long long MonotonicMs();

}  // namespace standin
