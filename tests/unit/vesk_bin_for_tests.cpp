// The unit tests' vesk is test_child: a command built by the fixtures then
// starts a program whose behaviour the tests choose through its arguments.
#include "fixture/vesk_bin.h"

std::string fixture::default_vesk_bin() { return NATIVE_VESK_TEST_CHILD; }
