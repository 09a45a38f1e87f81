#include "sequencer/loop_guard.h"
