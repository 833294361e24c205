#include "tests/support/peers.h"
