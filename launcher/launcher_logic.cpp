#include "launcher/launcher_logic.h"
