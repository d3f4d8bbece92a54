/*
 * Defines the shared pointer to the assistant's state, initially null.
 */
#include "AutoUnicomViewModel.h"

AutoUnicomViewModel *sAutoUnicomViewModel = nullptr;
