#pragma once
// Moved to the shared test support so every suite can start the virtual module.
#include "support/SimHarness.h"
